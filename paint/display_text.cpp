#include "paint/display_text.hpp"

#include <QByteArrayView>
#include <QStringDecoder>

namespace tolvanek::paint {

QString BytesToDisplay(std::string_view bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!decoder.hasError()) return text;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace tolvanek::paint
