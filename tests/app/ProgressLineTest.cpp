/*
 * Tests the progress line, which writes a carriage-return-led status to an error stream. The time
 * comes from a hand-moved clock passed in as a callable, so each case controls the elapsed time
 * exactly.
 */
#include "app/ProgressLine.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ficha {
namespace {

// A clock the test moves by hand.
struct FakeClock {
  TProgressLine::Clock::time_point now{};
  void Advance(int ms) { now += std::chrono::milliseconds(ms); }
};

TEST(ProgressLine, ShownOnlyOnATerminalAfterASecond) {
  struct Case {
    bool terminal;
    int elapsed_ms;
    std::string shown;
  };
  // At 500 ms nothing is written and at 1000 ms the line appears. A non-terminal stream shows
  // nothing even after 5 s.
  const Case cases[] = {
      {true, 500, ""},
      {true, 1000, "\rDDD 31 5/10"},
      {false, 5000, ""},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    std::ostringstream err;
    TProgressLine line(&err, c.terminal, [&] { return clock.now; });
    line.Start("DDD 31", 10);
    clock.Advance(c.elapsed_ms);
    line.Update(5);
    EXPECT_EQ(err.str(), c.shown) << c.terminal << " " << c.elapsed_ms;
  }
}

TEST(ProgressLine, RewritesAtMostTenTimesASecondAndClearsItself) {
  FakeClock clock;
  std::ostringstream err;
  {
    TProgressLine line(&err, true, [&] { return clock.now; });
    line.Start("telefones", 1000);
    clock.Advance(1000);
    line.Update(100);
    clock.Advance(50);
    // Only 50 ms after the last rewrite, so the count of 150 never reaches the stream.
    line.Update(150);  // too soon: not shown
    clock.Advance(60);
    line.Update(9);  // shorter than the line on screen
    // The 9/1000 line is two characters shorter than the 100/1000 one, so it is padded with two
    // spaces to cover the old text and then rewritten.
    EXPECT_EQ(err.str(), "\rtelefones 100/1000\rtelefones 9/1000  \rtelefones 9/1000");
    err.str("");
  }
  // Emptying the buffer before the scope ends leaves only the clear: 16 spaces, the length of
  // "telefones 9/1000".
  EXPECT_EQ(err.str(), "\r" + std::string(16, ' ') + "\r") << "cleared when done";
}

}  // namespace
}  // namespace ficha
