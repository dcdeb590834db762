// TStrings: a list of text lines, such as a query's SQL text. Every change
// (clear, add, assign, text) calls OnChange once it is done.
//
// Text() joins the lines with CR LF; SetText splits at CR LF, CR alone or LF
// alone, so a text written with any of the three line ends reads the same.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ficha {

class TStrings {
 public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int i) const { return lines_.at(static_cast<size_t>(i)); }
  const std::vector<std::string>& Lines() const { return lines_; }

  void Clear();
  // Appends one line as given; line breaks inside it stay in the joined text.
  void Add(std::string_view line);
  // Lines equal to the current ones change nothing and tell nobody.
  void Assign(const std::vector<std::string>& lines);
  // The lines joined with CR LF, with a final CR LF after the last line.
  std::string Text() const;
  void SetText(std::string_view text);

  // Told after every change.
  std::function<void()> OnChange;

 private:
  void Changed();

  std::vector<std::string> lines_;
};

}  // namespace ficha
