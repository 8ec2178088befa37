#include "json_value.hpp"

#include "common/json_reader.hpp"

#include <utility>

namespace stormlark {

common::Result<boost::json::value> read_json_value(std::string_view text) {
  boost::json::value value;
  if (auto fault = common::json_detail::read_document(text, &value, common::json_detail::any_ops))
    return common::make_error(std::move(*fault));
  return value;
}

}  // namespace stormlark
