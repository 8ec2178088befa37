#include "lzw.hpp"
namespace stormlark {
common::Result<std::string> decode_lzw(std::string_view text) { return std::string(text); }
}
