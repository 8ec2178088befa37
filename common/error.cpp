#include "common/error.hpp"

#include <boost/throw_exception.hpp>

#include <stdexcept>

namespace common {

std::string Error::display() const {
  std::string text = message;
  for (const std::string& cause : causes) (text += ": ") += cause;
  return text;
}

Error Error::wrapped(std::string context) const {
  std::vector<std::string> chain;
  chain.reserve(causes.size() + 1);
  chain.push_back(message);
  chain.insert(chain.end(), causes.begin(), causes.end());
  return Error(std::move(context), std::move(chain));
}

void throw_exception_from_error(const Error& e, const boost::source_location& loc) {
  boost::throw_exception(std::runtime_error(e.message), loc);
}

}  // namespace common
