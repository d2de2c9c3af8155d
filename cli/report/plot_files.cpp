#include "cli/report/plot_files.hpp"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QSvgGenerator>
#include <QtGlobal>
#include <cstdio>

#include "cli/experiment/shown.hpp"
#include "common/error.hpp"
#include "paint/plots.hpp"
#include "tables/text_form.hpp"

namespace tolvanek::report {

namespace {

// Qt's notes on its own setup (no XDG_RUNTIME_DIR on a cluster node, say)
// mean nothing to the user of a report; its errors still show.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    std::fprintf(stderr, "tolvanek-batch: %s\n", experiment::Shown(message.toStdString()).c_str());
  }
}

}  // namespace

void EnsureGuiApplication() {
  if (QGuiApplication::instance() != nullptr) return;
  qInstallMessageHandler(QuietQtMessages);
  // The platform is given as an argument, which wins over QT_QPA_PLATFORM:
  // a report is never shown, and needs no display.
  static int argc = 3;
  static char name[] = "tolvanek-batch";
  static char option[] = "-platform";
  static char platform[] = "offscreen";
  static char* argv[] = {name, option, platform, nullptr};
  // Never destroyed: it lives as long as the program.
  new QGuiApplication(argc, argv);
}

std::string PlotSvg(const std::vector<paint::PlotOp>& ops, paint::PlotSize size, const std::string& title) {
  EnsureGuiApplication();
  QBuffer bytes;
  bytes.open(QIODevice::WriteOnly);
  {
    QSvgGenerator svg;
    svg.setOutputDevice(&bytes);
    svg.setSize(QSize(size.width, size.height));
    svg.setViewBox(QRect(0, 0, size.width, size.height));
    svg.setResolution(96);
    svg.setTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    svg.setDescription(QStringLiteral("tolvanek-batch report"));
    paint::PaintPlot(ops, svg);
  }
  return bytes.data().toStdString();
}

void WritePlotFiles(const std::vector<paint::PlotOp>& ops, paint::PlotSize size, const std::string& title,
                    const std::filesystem::path& stem) {
  WriteFileAtomically(stem.string() + ".svg", PlotSvg(ops, size, title));
  QImage image(size.width * 2, size.height * 2, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) Raise(msg::kOutOfMemory);
  image.setDevicePixelRatio(2);
  image.fill(Qt::white);
  paint::PaintPlot(ops, image);
  QBuffer bytes;
  bytes.open(QIODevice::WriteOnly);
  if (!image.save(&bytes, "PNG")) {
    Raise(msg::CannotCreate(experiment::Shown(stem.string() + ".png"), "the PNG encoder failed"));
  }
  WriteFileAtomically(stem.string() + ".png", std::string_view(bytes.data().constData(), bytes.data().size()));
}

}  // namespace tolvanek::report
