// Cell bytes as text on screen and in pictures.
#pragma once

#include <QString>
#include <string_view>

namespace tolvanek::paint {

// UTF-8 where the bytes are valid UTF-8, otherwise each byte as the character
// of the same number. The bytes themselves are never changed by showing them.
QString BytesToDisplay(std::string_view bytes);

}  // namespace tolvanek::paint
