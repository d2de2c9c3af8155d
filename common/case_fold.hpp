// Case-insensitive identity of texts (the class names of the k-nn vote).
//
// Two texts are the same ignoring case when their folded forms are equal
// byte for byte. Folding maps ASCII capitals to small letters and, in valid
// UTF-8, the capitals of Latin-1 Supplement (À..Þ), Latin Extended-A (Ą, Ć,
// Ę, Ł, Ń, Ś, Ź, Ż, Č, Ő, Ÿ, ...), basic Greek (Α..Ω) and basic Cyrillic
// (Ѐ..Я) to their small letters. Every other byte, including bytes that are
// not part of valid UTF-8 (texts in an 8-bit code page), stays as it is, so
// such letters compare exactly. The folding is the same on every machine: it
// does not depend on which locales are installed.
#pragma once

#include <string>
#include <string_view>

namespace tolvanek {

std::string FoldCase(std::string_view text);

// FoldCase(a) == FoldCase(b).
bool SameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tolvanek
