#include "place_answer.hpp"

#include "compact_json.hpp"
#include "json_value.hpp"

namespace stormlark {

std::optional<std::string> place_from_answer(std::string_view answer_text) {
  // Our own reader rather than boost::json::parse: the latter rounds some
  // doubles to a neighbouring value, which would show in a written-back address.
  auto answer = read_json_value(answer_text);
  if (!answer || !answer->is_object()) return std::nullopt;
  const auto& object = answer->get_object();
  if (const auto* name = object.if_contains("display_name"); name && name->is_string())
    return std::string(name->get_string());
  if (const auto* address = object.if_contains("address")) return to_sorted_compact_json(*address);
  return std::nullopt;
}

}  // namespace stormlark
