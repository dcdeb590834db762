// A SELECT whose inner table is reached by its unique key fetches the inner
// rows of several driving rows at a time. The rows, their order and the
// NULL rows of an outer join must be those of the row-by-row walk: each
// query is checked against answers worked out here from the tables' rows,
// and against the rendering of the row-by-row walk (a progress callback
// keeps it). The driving table has more rows than several batches hold, so
// rows at a batch's edges, keys that find nothing, NULL keys and keys of
// another type all pass through a batch.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/sql/SelectTestSupport.h"

namespace ficha::testing {
namespace {

constexpr int kOrders = 400;
constexpr int kCustomers = 1000;  // more than ORD: ORD drives

// ORD (OID key): CUST = OID * 37 mod 1070 (NULL when OID is a multiple of
// 23), AMT = OID mod 10, HALF = OID / 2 as a float.
// CUST (CID key): 1..1000 but the multiples of 7; NAME = "C" + CID,
// VIP = 1 for multiples of 3, ZONE = CID mod 5.
// ZONE (ZID key): 0..3; ZNAME = "Z" + ZID.
std::optional<int> OrderCustomer(int oid) {
  if (oid % 23 == 0) return std::nullopt;
  return oid * 37 % 1070;
}
bool CustomerExists(int cid) { return cid >= 1 && cid <= kCustomers && cid % 7 != 0; }

class JoinFetchTest : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    std::vector<std::vector<std::string>> orders;
    for (int oid = 1; oid <= kOrders; ++oid) {
      const std::optional<int> cust = OrderCustomer(oid);
      orders.push_back({std::to_string(oid), cust ? std::to_string(*cust) : "~",
                        std::to_string(oid % 10), std::to_string(oid / 2.0)});
    }
    MakeTable("ORD",
              {MakeFieldDef(1, "OID", kFldInteger), MakeFieldDef(2, "CUST", kFldInteger),
               MakeFieldDef(3, "AMT", kFldInteger), MakeFieldDef(4, "HALF", kFldFloat)},
              orders, {1});
    std::vector<std::vector<std::string>> customers;
    for (int cid = 1; cid <= kCustomers; ++cid) {
      if (!CustomerExists(cid)) continue;
      customers.push_back({std::to_string(cid), "C" + std::to_string(cid), cid % 3 == 0 ? "1" : "0",
                           std::to_string(cid % 5)});
    }
    MakeTable("CUST",
              {MakeFieldDef(1, "CID", kFldInteger), MakeFieldDef(2, "NAME", kFldString, 10),
               MakeFieldDef(3, "VIP", kFldInteger), MakeFieldDef(4, "ZONE", kFldInteger)},
              customers, {1});
    std::vector<std::vector<std::string>> zones;
    for (int zid = 0; zid <= 3; ++zid)
      zones.push_back({std::to_string(zid), "Z" + std::to_string(zid)});
    MakeTable("ZONE",
              {MakeFieldDef(1, "ZID", kFldInteger), MakeFieldDef(2, "ZNAME", kFldString, 4)}, zones,
              {1});
  }

  // The rows of ORD in key order that `row` renders (empty: none), joined.
  static std::string Expected(const std::function<std::string(int oid)>& row, int limit = -1) {
    std::string out;
    int rows = 0;
    for (int oid = 1; oid <= kOrders && rows != limit; ++oid) {
      const std::string text = row(oid);
      if (text.empty()) continue;
      out += (out.empty() ? "" : "; ") + text;
      ++rows;
    }
    return out;
  }

  void ExpectRows(const std::string& sql, const std::string& expected) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Run(sql), expected);
    EXPECT_EQ(RunRowByRow(sql), expected);
  }
};

TEST_F(JoinFetchTest, InnerJoinsGiveTheRowByRowAnswers) {
  const auto joined = [](int oid) -> std::string {
    const std::optional<int> cust = OrderCustomer(oid);
    if (!cust || !CustomerExists(*cust)) return "";
    return std::to_string(oid) + "|C" + std::to_string(*cust);
  };
  ExpectRows("SELECT O.OID, C.NAME FROM ORD O INNER JOIN CUST C ON O.CUST = C.CID",
             Expected(joined));
  // An inner condition the lookup does not answer, and a driving one.
  ExpectRows(
      "SELECT O.OID, C.NAME FROM ORD O INNER JOIN CUST C ON O.CUST = C.CID "
      "WHERE C.VIP = 1 AND O.AMT < 5",
      Expected([&](int oid) {
        const std::optional<int> cust = OrderCustomer(oid);
        return cust && *cust % 3 == 0 && oid % 10 < 5 ? joined(oid) : "";
      }));
  // A float key: a whole value finds its customer, a half finds none.
  ExpectRows("SELECT O.OID, C.NAME FROM ORD O INNER JOIN CUST C ON O.HALF = C.CID",
             Expected([](int oid) {
               const int cid = oid / 2;
               return oid % 2 == 0 && CustomerExists(cid)
                          ? std::to_string(oid) + "|C" + std::to_string(cid)
                          : "";
             }));
  // A third table reached from the second (customers 1 to 4 all exist).
  ExpectRows(
      "SELECT O.OID, C.NAME, D.NAME FROM ORD O INNER JOIN CUST C ON O.CUST = C.CID "
      "INNER JOIN CUST D ON C.ZONE = D.CID WHERE O.AMT = 4",
      Expected([&](int oid) {
        const std::string text = oid % 10 == 4 ? joined(oid) : "";
        const int zone = text.empty() ? 0 : *OrderCustomer(oid) % 5;
        return text.empty() || zone == 0 ? "" : text + "|C" + std::to_string(zone);
      }));
  // A limit stops the walk inside a batch.
  for (int limit : {1, 5, 30}) {
    SCOPED_TRACE(limit);
    max_rows_ = limit;
    ExpectRows("SELECT O.OID, C.NAME FROM ORD O INNER JOIN CUST C ON O.CUST = C.CID",
               Expected(joined, limit));
  }
}

// Driving rows whose key is NULL, finds nothing, or finds a row the ON
// condition refuses get the row of NULLs, in their place.
TEST_F(JoinFetchTest, OuterJoinsKeepTheUnmatchedRowsInPlace) {
  ExpectRows(
      "SELECT O.OID, C.NAME FROM ORD O LEFT OUTER JOIN CUST C "
      "ON O.CUST = C.CID AND C.VIP = 1 WHERE O.AMT < 3",
      Expected([](int oid) -> std::string {
        if (oid % 10 >= 3) return "";
        const std::optional<int> cust = OrderCustomer(oid);
        const bool match = cust && CustomerExists(*cust) && *cust % 3 == 0;
        return std::to_string(oid) + "|" + (match ? "C" + std::to_string(*cust) : "~");
      }));
  ExpectRows(
      "SELECT O.OID, C.NAME, Z.ZNAME FROM ORD O LEFT OUTER JOIN CUST C ON O.CUST = C.CID "
      "LEFT OUTER JOIN ZONE Z ON C.ZONE = Z.ZID WHERE O.OID > 300",
      Expected([](int oid) -> std::string {
        if (oid <= 300) return "";
        const std::optional<int> cust = OrderCustomer(oid);
        if (!cust || !CustomerExists(*cust)) return std::to_string(oid) + "|~|~";
        const int zone = *cust % 5;
        return std::to_string(oid) + "|C" + std::to_string(*cust) + "|" +
               (zone <= 3 ? "Z" + std::to_string(zone) : "~");
      }));
}

}  // namespace
}  // namespace ficha::testing
