// SELECT execution end to end: statements parsed, prepared and executed
// against small tables, results compared with rows worked out by hand.
#include <gtest/gtest.h>

#include "tests/sql/SelectTestSupport.h"

namespace ficha::testing {
namespace {

std::vector<TFieldDef> EmpFields() {
  return {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "NAME", kFldString, 10),
          MakeFieldDef(3, "DEPT", kFldInteger), MakeFieldDef(4, "SAL", kFldFloat),
          MakeFieldDef(5, "HIRED", kFldDate)};
}

class SelectExecutionTest : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    MakeTable("EMP", EmpFields(),
              {{"1", "ana", "10", "100", "2020-01-01"},
               {"2", "Bia", "20", "200", "2020-01-03"},
               {"3", "caio", "10", "~", "~"},
               {"4", "Duda", "~", "400", "2021-05-05"},
               {"5", "ana", "20", "500", "2020-01-02"}},
              {1});
    MakeTable("DEPT", {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "NAME", kFldString, 10)},
              {{"10", "Sales"}, {"20", "Dev"}, {"30", "Empty"}}, {1});
    MakeTable(
        "PAIS",
        {MakeFieldDef(1, "PAI_CODIGO", kFldInteger), MakeFieldDef(2, "PAI_NOME", kFldString, 20)},
        {});
  }
};

TEST_F(SelectExecutionTest, PlainColumnsAndWhere) {
  EXPECT_EQ(Run("SELECT ID, NAME FROM EMP WHERE DEPT = 10"), "1|ana; 3|caio");
  EXPECT_EQ(Run("SELECT * FROM EMP WHERE ID = 2", true),
            "ID|NAME|DEPT|SAL|HIRED: 2|Bia|20|200|2020-01-03");
}

}  // namespace
}  // namespace ficha::testing
