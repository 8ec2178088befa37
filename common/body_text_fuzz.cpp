// Any Content-Type value and body: the first line of the input is the
// Content-Type, the rest the body. Whatever the label and bytes, the decoded
// text is valid UTF-8; a body that is already valid UTF-8, without a byte-order
// mark and labelled UTF-8, comes out unchanged.
#include "common/body_text.hpp"

#include "common/file_text.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t line_end = input.find('\n');
  std::string_view content_type = input.substr(0, line_end);
  std::string_view body = line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);

  if (!common::is_valid_utf8(common::decode_body_text(body, content_type))) std::abort();

  bool has_bom = body.substr(0, 3) == "\xEF\xBB\xBF" || body.substr(0, 2) == "\xFE\xFF" ||
                 body.substr(0, 2) == "\xFF\xFE";
  if (common::is_valid_utf8(body) && !has_bom &&
      common::decode_body_text(body, "application/json; charset=utf-8") != body)
    std::abort();
  return 0;
}
