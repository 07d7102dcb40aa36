// Search text normalisation and the two derived key forms that make word
// order unimportant: the sorted distinct words, and the word pairs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace indexer {

// Largest number of distinct words that still gets word-pair keys.
inline constexpr std::size_t kMaxPairWords = 8;

// ASCII letters lowered, digits kept; every other character (punctuation,
// white space, controls and every non-ASCII character) separates words.
// Words are joined by single spaces, with none at either end.
std::string normalize_search_text(std::string_view text);

// The distinct words of the normalised text, sorted by bytes, joined by spaces.
std::string sorted_token_key(std::string_view text);

// For 2 to 8 distinct words t1 < ... < tm: every "ti tj" with i < j, i outer.
std::vector<std::string> token_pair_keys(std::string_view text);

} // namespace indexer
