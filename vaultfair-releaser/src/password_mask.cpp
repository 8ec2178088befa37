#include "password_mask.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>

namespace releaser {

namespace {

constexpr std::string_view KEY = "pw=";
// What may follow a query value: the end of the parameter, of the URL, or of
// the quoting around it.
constexpr std::string_view VALUE_ENDS = "&#; \t\r\n\"'<>(),";

bool same_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// How many characters of `rest` are the password in `form`, or 0.
std::size_t value_length(std::string_view rest, std::string_view form, bool any_case) {
  if (form.empty() || rest.size() < form.size()) return 0;
  std::string_view head = rest.substr(0, form.size());
  if (any_case ? !same_ignoring_case(head, form) : head != form) return 0;
  if (rest.size() > form.size() && VALUE_ENDS.find(rest[form.size()]) == std::string_view::npos) return 0;
  return form.size();
}

}  // namespace

std::string mask_password(std::string_view text, std::string_view password) {
  const std::string encoded = boost::urls::encode(password, boost::urls::unreserved_chars);
  std::string out;
  std::size_t at = 0;
  while (true) {
    auto key = text.find(KEY, at);
    if (key == std::string_view::npos) break;
    std::size_t value = key + KEY.size();
    out.append(text.substr(at, value - at));
    std::string_view rest = text.substr(value);
    std::size_t length = std::max(value_length(rest, password, false), value_length(rest, encoded, true));
    if (length > 0) out += "***";
    at = value + length;
  }
  out.append(text.substr(at));
  return out;
}

common::Error mask_password(const common::Error& error, std::string_view password) {
  common::Error masked(mask_password(error.message, password), {});
  for (const auto& cause : error.causes) masked.causes.push_back(mask_password(cause, password));
  return masked;
}

}  // namespace releaser
