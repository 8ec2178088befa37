#pragma once
// Errors travel as values: a one-line display text plus, where a lower layer
// supplied them, its underlying causes (outermost first).

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <string>
#include <utility>
#include <vector>

namespace common {

struct Error {
  std::string message;
  std::vector<std::string> causes;

  Error() = default;
  // No one-argument constructor on purpose: result<std::string, Error> could
  // not tell a string value from an error otherwise. Use make_error.
  Error(std::string message_text, std::vector<std::string> cause_texts)
      : message(std::move(message_text)), causes(std::move(cause_texts)) {}

  // The one-line text: "message: cause: cause".
  std::string display() const;

  // A new error that explains this one: `context` becomes the message and this
  // error's message moves to the front of the causes.
  Error wrapped(std::string context) const;
};

inline Error make_error(std::string message) { return Error(std::move(message), {}); }

// Lets result<T, Error>::value() throw when misused; code checks results first.
[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

template <class T>
using Result = boost::system::result<T, Error>;

}  // namespace common
