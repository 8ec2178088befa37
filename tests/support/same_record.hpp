#pragma once
// Whether two records read from JSON hold the same values, field by field
// (Boost.Describe), doubles compared bit for bit so that 0.0 and -0.0 or two
// neighbouring doubles never pass as equal.

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <bit>
#include <cstdint>
#include <vector>

namespace test_support {

inline bool same_value(std::int64_t a, std::int64_t b) { return a == b; }
inline bool same_value(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

template <class T>
bool same_value(const std::vector<T>& a, const std::vector<T>& b);

template <class T>
  requires boost::describe::has_describe_members<T>::value
bool same_value(const T& a, const T& b) {
  bool same = true;
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
      [&](auto member) { same = same && same_value(a.*member.pointer, b.*member.pointer); });
  return same;
}

template <class T>
bool same_value(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_value(a[i], b[i])) return false;
  return true;
}

template <class T>
bool same_record(const T& a, const T& b) {
  return same_value(a, b);
}

}  // namespace test_support
