#!/usr/bin/env python3
"""Checks the answer comparison of sql_compare.py: what must agree does,
and what differs is reported."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sql_compare  # noqa: E402


class NormaliseFieldTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("12", "12"), ("12.0", "12"), ("12.00", "12"), ("1.2e1", "12"),
            ("1.2E+06", "1200000"), ("-0", "0"), ("-3.50", "-3.5"),
            ("0.25", "0.25"), (".5", "0.5"), ("", ""), ("KQ4821", "KQ4821"),
            ("-", "-"), ("1-2", "1-2"), ("inf", "inf"), ("12 ", "12 "),
            ("007", "7"),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(sql_compare.normalise_field(text), want)


class CompareAnswersTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return path

    def compare(self, ficha, sqlite, ordered):
        return sql_compare.compare_answers(self.write("a.csv", ficha),
                                           self.write("b.csv", sqlite), ordered)

    def test_headers_and_number_forms_agree(self):
        # ficha prints a header per statement (in any case, maybe with the
        # correlation name) and decimals; sqlite prints neither.
        ficha = ("N_ROWS\r\n3.0\r\nt2.id2,t2.qty,t1.code\r\n1,2,\"AB\"\r\n"
                 "grp,n_rows,sum_val\r\n")
        sqlite = "3\n1,2,AB\n"
        self.assertIsNone(self.compare(ficha, sqlite, True))

    def test_order_matters_only_when_ordered(self):
        a = "id,val\n1,5\n2,6\n"
        b = "2,6\n1,5\n"
        self.assertIsNone(self.compare(a, b, False))
        self.assertIn("row 1", self.compare(a, b, True))

    def test_differences_are_reported(self):
        cases = [
            ("1,5\n", "1,6\n", True, "ficha 1,5, sqlite 1,6"),
            ("1,5\n", "1,5\n1,5\n", True, "ficha (end of output)"),
            ("1,5\n1,5\n", "1,5\n", False, "1 row(s) only from ficha"),
            ("1,\n", "1,0\n", False, "only from sqlite, e.g. 1,0"),
            ("ab\n", "AB\n", True, "ficha ab, sqlite AB"),
        ]
        for ficha, sqlite, ordered, want in cases:
            with self.subTest(ficha=ficha, sqlite=sqlite):
                problem = self.compare(ficha, sqlite, ordered)
                self.assertIsNotNone(problem)
                self.assertIn(want, problem)


class WorkloadTextTest(unittest.TestCase):
    def test_both_dialects_get_the_same_statements(self):
        ds = sql_compare.DataSet(200)
        for w in sql_compare.WORKLOADS:
            with self.subTest(workload=w.name):
                texts = []
                for d in (sql_compare.FICHA, sql_compare.SQLITE):
                    stmts = w.build(ds, sql_compare.random.Random(w.name), d)
                    texts.append([s for s in stmts
                                  if s not in (d.begin, d.commit)])
                self.assertEqual(texts[0], texts[1])
                self.assertTrue(texts[0])


if __name__ == "__main__":
    unittest.main()
