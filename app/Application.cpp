/*
 * Holds the process-wide application object, built once on first use with a five-second final
 * pause and the standard streams. It also turns an exception that ends the run into one line on
 * the error stream.
 */
#include "app/Application.h"

#include <ctime>
#include <iostream>

#include "lib/lang/Cp1252.h"

namespace ficha {

TApplication& Application() {
  static TApplication app = [] {
    TApplication a;
    a.FinalPauseMs = 5000;
    a.Out = &std::cout;
    a.Err = &std::cerr;
    return a;
  }();
  return app;
}

void TApplication::ProcessMessages() {
  if (Out != nullptr) Out->flush();
}

TDateTime TApplication::TodayDate() const {
  // A preset Today wins, so a run can be given a fixed date; otherwise the local calendar date at
  // midnight is used.
  if (Today != 0) return Today;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string ExceptionBoxText(const std::string& title, const std::string& message) {
  std::string text = message;
  // The last byte is compared unsigned: "Falha!" ends in '!' (0x21, below '.') and stays as it is,
  // while "Falha" and a message ending in a byte of 0x80 or more get a '.'.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return title + ": " + text;
}

void TApplication::ShowException(const std::exception& e) {
  if (Out != nullptr) Out->flush();
  if (Err != nullptr) {
    // The box text is the title, the message and perhaps a final "."; only
    // the message can hold text that is UTF-8 already.
    std::string message = e.what();
    std::string box = ExceptionBoxText(Title, message);
    // Only the box text's tail past head and message, that is the possible '.', is taken from box,
    // so the head and the message can each be converted their own way.
    std::string head = Title + ": ";
    *Err << Cp1252ToUtf8(head) << MessageToUtf8(e) << box.substr(head.size() + message.size())
         << '\n';
    Err->flush();
  }
}

}  // namespace ficha
