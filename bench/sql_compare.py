#!/usr/bin/env python3
"""Times the same SQL workloads through `ficha sql` and the sqlite3 shell.

One data set is generated (seeded, so every run sees the same rows): a table
t1 of N rows with indexes on the integer key id and the short string code,
and a table t2 of N/10 rows whose ref points into t1. Each workload is one
SQL script per engine, run as a whole process, several times, the two engines
alternating (ABBA order, so that drift of the machine hits both alike). Every
run starts from a fresh copy of the database, synced to disk before the clock
starts; its wall-clock and CPU (user + system) times are taken, the second
being the steadier figure on a machine that others share. Both engines
print CSV; the answers are normalised (numbers compared by value, headers
dropped) and must agree, else the disagreement is printed instead of a
figure and the exit status is 1.

SQLite runs with synchronous=FULL and journal_mode=DELETE; the ficha side
commits with COMMIT FLUSH, so that both force every commit to the disk.
"""

import argparse
import collections
import csv
import decimal
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SEED = 24

# The sqlite3 shell prints the result of PRAGMA journal_mode; the preamble
# sends it to /dev/null so that standard output holds only the answers.
SQLITE_PREAMBLE = (
    ".output /dev/null\n"
    "PRAGMA journal_mode=DELETE;\n"
    "PRAGMA synchronous=FULL;\n"
    "PRAGMA case_sensitive_like=ON;\n"
    ".output\n"
)

NAMES = [
    "Silva", "Santos", "Oliveira", "Souza", "Rodrigues", "Ferreira", "Alves",
    "Pereira", "Lima", "Gomes", "Costa", "Ribeiro", "Martins", "Carvalho",
    "Almeida", "Lopes", "Soares", "Fernandes", "Vieira", "Barbosa", "Rocha",
    "Dias", "Nascimento", "Andrade", "Moreira", "Nunes", "Marques", "Machado",
    "Mendes", "Freitas", "Cardoso", "Ramos", "Goncalves", "Santana", "Teixeira",
]

# Column names of every row-returning statement, so that header lines can be
# recognised in either engine's output whatever its header convention.
HEADERS = [
    ("id", "code", "val"),
    ("n_rows",),
    ("id", "val"),
    ("id", "sortkey"),
    ("grp", "n_rows", "sum_val"),
    ("id2", "qty", "code"),
    ("n_rows", "sum_val", "min_id", "max_id", "n_like"),
]


class Dialect:
    """What differs between the two engines' texts of one workload."""

    def __init__(self, name, begin, commit):
        self.name = name
        self.begin = begin
        self.commit = commit


FICHA = Dialect("ficha", "START TRANSACTION", "COMMIT FLUSH")
SQLITE = Dialect("sqlite", "BEGIN", "COMMIT")


class DataSet:
    """The rows of t1 and t2 and the workload sizes for N rows."""

    def __init__(self, rows):
        if rows < 10:
            raise ValueError("--rows must be at least 10")
        self.rows = rows
        rng = random.Random(SEED)
        # Sizes are those of the issue from N = 100,000 on; smaller data sets
        # get proportionally fewer statements so that a smoke run is quick.
        self.groups = min(1000, max(1, rows // 100))
        self.t2_rows = max(1, rows // 10)
        self.points = min(10000, rows)
        self.likes = min(1000, rows)
        self.ranges = 100
        self.range_len = min(1000, max(1, rows // 100))
        self.scans = 20
        self.sorts = 5
        self.group_queries = 10
        self.joins = 100
        self.join_len = min(100, self.t2_rows)
        self.updates = min(10000, rows // 10)
        self.deletes = min(10000, rows // 10)
        self.txns = min(1000, max(1, rows // 100))

        ids = list(range(1, rows + 1))
        rng.shuffle(ids)  # inserted in random key order
        sortkeys = list(range(1, rows + 1))
        rng.shuffle(sortkeys)
        letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
        self.t1 = []  # (id, code, grp, val, sortkey, name)
        for i, key in enumerate(ids):
            code = (rng.choice(letters) + rng.choice(letters) +
                    "%04d" % rng.randrange(10000))
            name = rng.choice(NAMES) + str(rng.randrange(100))
            self.t1.append((key, code, rng.randrange(self.groups),
                            rng.randrange(1000), sortkeys[i], name))
        self.t2 = [(i, rng.randrange(1, rows + 1), rng.randrange(1, 101))
                   for i in range(1, self.t2_rows + 1)]
        self.rng = rng


def t1_insert(row):
    return ("INSERT INTO t1 (id, code, grp, val, sortkey, name) "
            "VALUES (%d, '%s', %d, %d, %d, '%s')" % row)


def schema(dialect):
    del dialect  # the same text for both engines
    return [
        "CREATE TABLE t1 (id INTEGER NOT NULL, code VARCHAR(8), grp INTEGER, "
        "val INTEGER, sortkey INTEGER, name VARCHAR(20), PRIMARY KEY (id))",
        "CREATE INDEX t1_code ON t1 (code)",
        "CREATE TABLE t2 (id2 INTEGER NOT NULL, ref INTEGER, qty INTEGER, "
        "PRIMARY KEY (id2))",
    ]


def load_t2(ds, dialect):
    stmts = [dialect.begin]
    stmts += ["INSERT INTO t2 (id2, ref, qty) VALUES (%d, %d, %d)" % r
              for r in ds.t2]
    stmts.append(dialect.commit)
    return stmts


def table_summary():
    # Ends every changing workload: the answer that both engines must agree
    # on, read through the primary key and the code index alike.
    return [
        "SELECT COUNT(*) AS n_rows, SUM(val) AS sum_val, MIN(id) AS min_id, "
        "MAX(id) AS max_id, COUNT(code) AS n_like FROM t1",
        "SELECT COUNT(*) AS n_rows FROM t1 WHERE code LIKE 'A%'",
    ]


class Workload:
    """One timed script: `build(ds, rng, dialect)` returns its statements.

    `base` is the database it starts from: "empty" (the schema only) or
    "loaded" (both tables filled). `ordered` answers are compared row by
    row in order; the others as multisets of rows.
    """

    def __init__(self, name, title, base, ordered, build):
        self.name = name
        self.title = title
        self.base = base
        self.ordered = ordered
        self.build = build


def w_bulk_insert(ds, rng, d):
    del rng
    return ([d.begin] + [t1_insert(r) for r in ds.t1] + [d.commit] +
            table_summary())


def w_point_selects(ds, rng, d):
    del d
    return ["SELECT id, code, val FROM t1 WHERE id = %d" %
            rng.randrange(1, ds.rows + 1) for _ in range(ds.points)]


def w_like_counts(ds, rng, d):
    del d
    return ["SELECT COUNT(*) AS n_rows FROM t1 WHERE code LIKE '%s%%'" %
            rng.choice(ds.t1)[1][:3] for _ in range(ds.likes)]


def w_range_scans(ds, rng, d):
    del d
    stmts = []
    for _ in range(ds.ranges):
        low = rng.randrange(1, ds.rows - ds.range_len + 2)
        stmts.append("SELECT id, val FROM t1 WHERE id >= %d AND id < %d" %
                     (low, low + ds.range_len))
    return stmts


def w_full_scans(ds, rng, d):
    del d
    return ["SELECT COUNT(*) AS n_rows FROM t1 WHERE val * 7 + grp > %d" %
            rng.randrange(7000) for _ in range(ds.scans)]


def w_order_by(ds, rng, d):
    del rng, d
    return ["SELECT id, sortkey FROM t1 ORDER BY sortkey%s" %
            (" DESC" if i % 2 else "") for i in range(ds.sorts)]


def w_group_by(ds, rng, d):
    del rng, d
    return ["SELECT grp, COUNT(*) AS n_rows, SUM(val) AS sum_val FROM t1 "
            "WHERE val >= %d GROUP BY grp" % (i * 10)
            for i in range(ds.group_queries)]


def w_joins(ds, rng, d):
    del d
    stmts = []
    for _ in range(ds.joins):
        low = rng.randrange(1, ds.t2_rows - ds.join_len + 2)
        stmts.append(
            "SELECT t2.id2, t2.qty, t1.code FROM t2 INNER JOIN t1 "
            "ON t2.ref = t1.id WHERE t2.id2 >= %d AND t2.id2 < %d" %
            (low, low + ds.join_len))
    return stmts


def w_updates(ds, rng, d):
    keys = [rng.randrange(1, ds.rows + 1) for _ in range(ds.updates)]
    return ([d.begin] +
            ["UPDATE t1 SET val = val + 1 WHERE id = %d" % k for k in keys] +
            [d.commit] + table_summary())


def w_deletes(ds, rng, d):
    keys = rng.sample(range(1, ds.rows + 1), ds.deletes)
    return ([d.begin] + ["DELETE FROM t1 WHERE id = %d" % k for k in keys] +
            [d.commit] + table_summary())


def w_insert_txns(ds, rng, d):
    stmts = []
    for key in range(ds.rows + 1, ds.rows + ds.txns + 1):
        row = (key, "A%05d" % rng.randrange(100000), rng.randrange(ds.groups),
               rng.randrange(1000), key, rng.choice(NAMES))
        stmts += [d.begin, t1_insert(row), d.commit]
    return stmts + table_summary()


WORKLOADS = [
    Workload("bulk_insert", "N INSERTs, one transaction", "empty", True,
             w_bulk_insert),
    Workload("point_select", "point SELECTs by key", "loaded", True,
             w_point_selects),
    Workload("like_count", "prefix LIKE counts on code", "loaded", True,
             w_like_counts),
    Workload("range_scan", "range scans by key", "loaded", False,
             w_range_scans),
    Workload("full_scan", "full scans, computed condition", "loaded", True,
             w_full_scans),
    Workload("order_by", "ORDER BY all rows, no index", "loaded", True,
             w_order_by),
    Workload("group_by", "GROUP BY with COUNT and SUM", "loaded", False,
             w_group_by),
    Workload("join", "indexed joins", "loaded", False, w_joins),
    Workload("update", "UPDATEs by key, one transaction", "loaded", True,
             w_updates),
    Workload("delete", "DELETEs by key, one transaction", "loaded", True,
             w_deletes),
    Workload("insert_txn", "transactions of one INSERT", "loaded", True,
             w_insert_txns),
]


def statement_count(stmts, d):
    return sum(1 for s in stmts if s not in (d.begin, d.commit))


# ---------------------------------------------------------------------------
# Answers


def normalise_field(text):
    """One CSV field in a form both engines share.

    NULL is the empty field in both. Numbers are compared by value, so that
    "12", "12.0", "12.00" and "1.2e1" agree; any other text stays as it is.
    """
    if text == "":
        return ""
    if text[0] in "+-.0123456789" and text == text.strip():
        try:
            value = decimal.Decimal(text)
        except decimal.InvalidOperation:
            return text
        if value.is_finite():
            if value == value.to_integral_value():
                return str(int(value))
            return format(value.normalize(), "f")
    return text


def is_header(row):
    names = tuple(f.split(".")[-1].casefold() for f in row)
    return names in HEADER_SET


HEADER_SET = {tuple(n.casefold() for n in h) for h in HEADERS}


def answer_rows(path):
    """Yields the normalised data rows of a CSV output file."""
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        for row in csv.reader(f):
            if not row or is_header(row):
                continue
            yield tuple(normalise_field(x) for x in row)


def compare_answers(ficha_out, sqlite_out, ordered):
    """Returns None when the answers agree, else a short description."""
    if ordered:
        a = answer_rows(ficha_out)
        b = answer_rows(sqlite_out)
        line = 0
        while True:
            ra = next(a, None)
            rb = next(b, None)
            line += 1
            if ra is None and rb is None:
                return None
            if ra != rb:
                return ("row %d: ficha %s, sqlite %s" %
                        (line, fmt_row(ra), fmt_row(rb)))
    ca = collections.Counter(answer_rows(ficha_out))
    cb = collections.Counter(answer_rows(sqlite_out))
    if ca == cb:
        return None
    only_a = list((ca - cb).elements())
    only_b = list((cb - ca).elements())
    parts = []
    if only_a:
        parts.append("%d row(s) only from ficha, e.g. %s" %
                     (len(only_a), fmt_row(min(only_a))))
    if only_b:
        parts.append("%d row(s) only from sqlite, e.g. %s" %
                     (len(only_b), fmt_row(min(only_b))))
    return "; ".join(parts)


def fmt_row(row):
    return "(end of output)" if row is None else ",".join(row)


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


# ---------------------------------------------------------------------------
# Engines


class EngineError(Exception):
    pass


class Engine:
    """Runs scripts with one engine on copies of its prepared databases."""

    def __init__(self, name, dialect, root):
        self.name = name
        self.dialect = dialect
        self.root = os.path.join(root, name)
        os.makedirs(self.root, exist_ok=True)

    def write_script(self, path, stmts):
        with open(path, "w", encoding="utf-8") as f:
            f.write(self.preamble())
            for s in stmts:
                f.write(s)
                f.write(";\n")

    def run_script(self, db, script, out_path, err_path):
        """Runs one script on database `db`.

        Returns the wall-clock seconds and the CPU seconds (user and system)
        of the process; the second is the steadier figure on a machine that
        others share, the first includes waiting for the disk.
        """
        cmd, stdin_path = self.command(db, script)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
            try:
                start = time.perf_counter()
                proc = subprocess.Popen(cmd, stdin=stdin, stdout=out,
                                        stderr=err)
                _, status, usage = os.wait4(proc.pid, 0)
                elapsed = time.perf_counter() - start
                proc.returncode = rc = os.waitstatus_to_exitcode(status)
            finally:
                if stdin_path:
                    stdin.close()
        if rc != 0:
            with open(err_path, encoding="utf-8", errors="replace") as f:
                tail = " | ".join(f.read()[-600:].split("\n")).strip(" |")
            raise EngineError("%s exited with status %d: %s" %
                              (self.name, rc, tail or "(no message)"))
        return elapsed, usage.ru_utime + usage.ru_stime

    def fresh_copy(self, base, dest):
        self.remove(dest)
        self.copy(base, dest)
        os.sync()  # the run's own fsyncs must not flush the copy's pages


class FichaEngine(Engine):
    suffix = ""  # a database is a folder of table files

    def __init__(self, root, binary):
        super().__init__("ficha", FICHA, root)
        self.binary = binary

    def preamble(self):
        return ""

    def new_db(self, path):
        self.remove(path)
        os.makedirs(path)

    def command(self, db, script):
        return [self.binary, "sql", db, "--csv", "--quiet", "-f", script], None

    def copy(self, src, dest):
        shutil.copytree(src, dest)

    def remove(self, path):
        shutil.rmtree(path, ignore_errors=True)


class SqliteEngine(Engine):
    suffix = ".db"

    def __init__(self, root, binary):
        super().__init__("sqlite", SQLITE, root)
        self.binary = binary

    def preamble(self):
        return SQLITE_PREAMBLE

    def new_db(self, path):
        self.remove(path)

    def command(self, db, script):
        return [self.binary, "-batch", "-bail", "-csv", db], script

    def copy(self, src, dest):
        shutil.copyfile(src, dest)

    def remove(self, path):
        for p in (path, path + "-journal"):
            if os.path.exists(p):
                os.remove(p)


# ---------------------------------------------------------------------------
# The run


def filesystem_type(path):
    """The type of the file system holding `path`, from /proc/mounts."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    try:
        with open("/proc/mounts", encoding="utf-8") as f:
            for line in f:
                parts = line.split()
                if len(parts) < 3:
                    continue
                mount = parts[1].replace("\\040", " ")
                inside = path == mount or path.startswith(mount.rstrip("/") + "/")
                if inside and len(mount) >= len(best):
                    best, kind = mount, parts[2]
    except OSError:
        pass
    return kind


def find_program(name, given):
    path = given or shutil.which(name)
    if not path or not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise SystemExit("sql_compare: %s not found%s" %
                         (name, " at " + given if given else " on PATH"))
    return os.path.abspath(path)


def default_ficha():
    here = os.path.dirname(os.path.abspath(__file__))
    candidate = os.path.join(here, os.pardir, "build", "tools", "ficha")
    return candidate if os.path.exists(candidate) else None


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="sql_compare.py",
        description="Times SQL workloads through `ficha sql` and the sqlite3 "
        "shell on the same generated data, checks that their answers agree "
        "and prints the median times and the median of the pairwise "
        "ficha/sqlite ratios.")
    p.add_argument("--rows", type=int, default=100000, metavar="N",
                   help="rows of table t1 (default 100000); t2 has N/10")
    p.add_argument("--runs", type=int, default=5, metavar="K",
                   help="runs of each workload per engine (default 5)")
    p.add_argument("--ficha", metavar="PATH",
                   help="the ficha binary (default: build/tools/ficha)")
    p.add_argument("--sqlite3", metavar="PATH",
                   help="the sqlite3 shell (default: from PATH)")
    p.add_argument("--workdir", metavar="DIR",
                   help="where databases, scripts and outputs go (default: a "
                   "new folder in /var/tmp); must be on a real disk")
    p.add_argument("--only", metavar="NAMES",
                   help="comma-separated workloads to run (default: all): " +
                   ", ".join(w.name for w in WORKLOADS))
    p.add_argument("--keep", action="store_true",
                   help="keep the work folder (scripts, databases, outputs)")
    args = p.parse_args(argv)
    if args.rows < 10:
        p.error("--rows must be at least 10")
    if args.runs < 1:
        p.error("--runs must be at least 1")
    if args.only:
        known = {w.name for w in WORKLOADS}
        wanted = [x.strip() for x in args.only.split(",") if x.strip()]
        unknown = [x for x in wanted if x not in known]
        if unknown:
            p.error("unknown workload(s): %s" % ", ".join(unknown))
        args.only = set(wanted)
    return args


def prepare_bases(engines, ds, workdir):
    """Creates per engine the empty and the loaded database."""
    bases = {}
    for e in engines:
        empty = os.path.join(e.root, "base_empty" + e.suffix)
        loaded = os.path.join(e.root, "base_loaded" + e.suffix)
        script = os.path.join(e.root, "setup_schema.sql")
        e.write_script(script, schema(e.dialect))
        e.new_db(empty)
        e.run_script(empty, script, os.path.join(workdir, e.name + "_setup.out"),
                     os.path.join(workdir, e.name + "_setup.err"))
        e.copy(empty, loaded)
        load = os.path.join(e.root, "setup_load.sql")
        e.write_script(load, [e.dialect.begin] +
                       [t1_insert(r) for r in ds.t1] + [e.dialect.commit] +
                       load_t2(ds, e.dialect))
        e.run_script(loaded, load, os.path.join(workdir, e.name + "_load.out"),
                     os.path.join(workdir, e.name + "_load.err"))
        bases[e.name] = {"empty": empty, "loaded": loaded}
    return bases


def run_workload(w, engines, bases, ds, runs, workdir):
    """Runs one workload; returns (times per engine, statements, problem)."""
    scripts = {}
    count = 0
    for e in engines:
        # The same seed per workload gives both engines the same statements.
        stmts = w.build(ds, random.Random("%d/%s" % (SEED, w.name)), e.dialect)
        count = statement_count(stmts, e.dialect)
        scripts[e.name] = os.path.join(e.root, w.name + ".sql")
        e.write_script(scripts[e.name], stmts)
    times = {e.name: [] for e in engines}
    outputs = {}
    digests = {}
    for run in range(runs):
        order = engines if run % 2 == 0 else list(reversed(engines))
        for e in order:
            db = os.path.join(e.root, "run" + e.suffix)
            e.fresh_copy(bases[e.name][w.base], db)
            out = os.path.join(workdir, "%s_%s_%d.csv" % (e.name, w.name, run))
            err = os.path.join(workdir, "%s_%s_%d.err" % (e.name, w.name, run))
            try:
                times[e.name].append(e.run_script(db, scripts[e.name], out, err))
            except EngineError as ex:
                return times, count, str(ex)
            digest = file_digest(out)
            if e.name not in outputs:
                outputs[e.name] = out
                digests[e.name] = digest
            elif digest != digests[e.name]:
                return times, count, ("%s answered differently in run %d "
                                      "than in run 1" % (e.name, run + 1))
            else:
                os.remove(out)
        if run == 0:
            problem = compare_answers(outputs["ficha"], outputs["sqlite"],
                                      w.ordered)
            if problem:
                return times, count, "answers disagree: " + problem
    return times, count, None


def median_ratio(times, which):
    """Median of the ficha/sqlite ratios of the runs, pair by pair."""
    pairs = [f[which] / s[which] if s[which] > 0 else float("inf")
             for f, s in zip(times["ficha"], times["sqlite"])]
    return statistics.median(pairs)


def main(argv):
    args = parse_args(argv)
    ficha = find_program("ficha", args.ficha or default_ficha())
    sqlite = find_program("sqlite3", args.sqlite3)
    own_workdir = args.workdir is None
    workdir = os.path.abspath(args.workdir or
                              tempfile.mkdtemp(prefix="sql_compare_",
                                               dir="/var/tmp"))
    os.makedirs(workdir, exist_ok=True)
    fs = filesystem_type(workdir)
    if fs in ("tmpfs", "ramfs"):
        print("sql_compare: warning: %s is on %s, not a real disk; the "
              "figures of the changing workloads mean little" % (workdir, fs),
              file=sys.stderr)
    engines = [FichaEngine(workdir, ficha), SqliteEngine(workdir, sqlite)]
    chosen = [w for w in WORKLOADS if not args.only or w.name in args.only]

    print("Data: t1 %d rows, t2 %d rows; %d run(s) per engine; work folder "
          "%s (%s); %d cores" % (args.rows, max(1, args.rows // 10), args.runs,
                                 workdir, fs, os.cpu_count() or 0))
    sys.stdout.flush()
    failed = False
    try:
        ds = DataSet(args.rows)
        try:
            bases = prepare_bases(engines, ds, workdir)
        except EngineError as ex:
            print("setup failed: %s" % ex)
            return 1
        header = "%-13s %-32s %7s %9s %9s %6s %9s %9s %6s" % (
            "workload", "what", "stmts", "ficha s", "sqlite s", "ratio",
            "ficha cpu", "sqlite cpu", "ratio")
        print(header)
        print("-" * len(header))
        ratios = []
        for w in chosen:
            times, count, problem = run_workload(w, engines, bases, ds,
                                                 args.runs, workdir)
            if problem:
                failed = True
                print("%-13s %-32s %7d  %s" % (w.name, w.title, count, problem))
            else:
                ratio = median_ratio(times, 0)
                ratios.append(ratio)
                medians = [statistics.median(t[k] for t in times[e])
                           for k in (0, 1) for e in ("ficha", "sqlite")]
                print("%-13s %-32s %7d %9.3f %9.3f %6.2f %9.3f %9.3f %6.2f" % (
                    w.name, w.title, count, medians[0], medians[1], ratio,
                    medians[2], medians[3], median_ratio(times, 1)))
            sys.stdout.flush()
        if ratios and not failed:
            print("seconds: medians; ratio: median of the pairwise "
                  "ficha/sqlite wall-clock times (geometric mean over the "
                  "workloads %.2f); cpu: user+system CPU time" %
                  statistics.geometric_mean(ratios))
    finally:
        if own_workdir and not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
        elif not args.keep:
            for e in engines:
                shutil.rmtree(e.root, ignore_errors=True)
            for name in os.listdir(workdir):
                if name.endswith((".csv", ".err", ".out")):
                    os.remove(os.path.join(workdir, name))
    if failed:
        print("sql_compare: at least one workload failed or disagreed",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
