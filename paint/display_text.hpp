// Cell bytes as text on screen and in pictures.
#pragma once

#include <QString>
#include <string>

namespace tolvanek::paint {

// UTF-8 where the bytes are valid UTF-8, otherwise each byte as the character
// of the same number. The bytes themselves are never changed by showing them.
QString BytesToDisplay(const std::string& bytes);

}  // namespace tolvanek::paint
