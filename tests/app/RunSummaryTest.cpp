#include "app/RunSummary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace ficha {
namespace {

using ::testing::HasSubstr;

TEST(RunSummaryJson, TextsAreEscapedAndTableTextsConverted) {
  TRunSummary s;
  s.exit_status = 1;
  s.error = "Cannot open \"C:\\x\"\n\ttab";
  s.steps = {"schedule", "insertion 11"};
  TInstallationDiff d;
  d.tables.push_back({"S\xC3O", 1, 2, 3});  // a Windows-1252 name
  d.ini_changes.push_back("[Localidade] Cidade: S\xC3O JOS\xC9 -> X");
  s.changes = d;
  const std::string json = SummaryJson(s);
  EXPECT_THAT(json, HasSubstr("\"error\": \"Cannot open \\\"C:\\\\x\\\"\\u000a\\u0009tab\","));
  EXPECT_THAT(json, HasSubstr("\"steps\": [\"schedule\", \"insertion 11\"],"));
  // The single byte 0xC3 of the name is expected back as the two UTF-8 bytes C3 83.
  EXPECT_THAT(json, HasSubstr("{\"table\": \"S\xC3\x83O\", \"added\": 1, \"changed\": 2, "
                              "\"removed\": 3}"));
  EXPECT_THAT(json,
              HasSubstr("\"ini_changes\": [\"[Localidade] Cidade: S\xC3\x83O JOS\xC3\x89 -> X\"]"));
  EXPECT_THAT(json, HasSubstr("\"areas\": [],"));
  EXPECT_THAT(json, HasSubstr("\"verification\": null\n}\n"));

  TRunSummary unknown;
  // A default summary carries no diff and no copy path, so these are null rather than empty lists
  // or strings.
  EXPECT_THAT(SummaryJson(unknown), HasSubstr("\"tables\": null,"));
  EXPECT_THAT(SummaryJson(unknown), HasSubstr("\"safety_copy\": null,"));
}

}  // namespace
}  // namespace ficha
