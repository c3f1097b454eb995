// The framework's exception family. Every error the system raises on purpose derives from
// Exception and carries its message as Windows-1252 text, exactly as the user will read it
// (after conversion at the display boundary). Handlers that must catch "errors of the
// framework's exception family" catch Exception.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace qp {

// Where in a table's data an error arose, as far as the code that raised it, or code it passed
// through, knew. Kept beside the message, never in it: the engine's texts stay exactly as the
// engine defines them, and whoever shows the error names the place in its own words.
struct ErrorContext {
  int64_t record = 0;  // the record's position in the file being read, from 1; 0 when unknown
  std::string field;   // the field being read, or an index's field names ("Nome;Cognome")
  std::string index;   // the index concerned
  bool has_value = false;
  std::string value;  // the value concerned, as text (a key: its fields' texts joined by ";")
  bool Empty() const { return record == 0 && field.empty() && index.empty() && !has_value; }
};

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // The class name as the log writes it ("EConvertError", ...).
  virtual const char* ClassName() const noexcept { return "Exception"; }

  const ErrorContext& Context() const noexcept { return context_; }
  ErrorContext& Context() noexcept { return context_; }

 private:
  std::string message_;
  ErrorContext context_;
};

// Name and Base are a class's names: parentheses around them would not compile.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QP_DECLARE_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }
// NOLINTEND(bugprone-macro-parentheses)

QP_DECLARE_EXCEPTION(EConvertError, Exception);        // text that is no valid value
QP_DECLARE_EXCEPTION(EDatabaseError, Exception);       // dataset layer errors
QP_DECLARE_EXCEPTION(EMemTableError, EDatabaseError);  // the table engine's own errors
QP_DECLARE_EXCEPTION(EStreamError, Exception);
QP_DECLARE_EXCEPTION(EFCreateError, EStreamError);  // "Cannot create file %s"
QP_DECLARE_EXCEPTION(EFOpenError, EStreamError);    // "Cannot open file %s"
QP_DECLARE_EXCEPTION(EFilerError, EStreamError);
QP_DECLARE_EXCEPTION(EReadError, EFilerError);  // "Stream read error", "Invalid stream format", ...
QP_DECLARE_EXCEPTION(EWriteError, EFilerError);  // "Stream write error"
QP_DECLARE_EXCEPTION(ERangeError, Exception);    // "Out of range (%d)"
QP_DECLARE_EXCEPTION(EInvalidOperation, Exception);
QP_DECLARE_EXCEPTION(EArgumentError, Exception);
QP_DECLARE_EXCEPTION(EInOutError, Exception);  // file-system failures outside streams

#undef QP_DECLARE_EXCEPTION

// printf-style formatting of message templates such as "%s: Field '%s' not found".
std::string FormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatMessageV(const char* format, std::va_list args);

}  // namespace qp
