// Console programs on Qt: the toolkit's platform that draws into memory only, asked for before the
// toolkit starts, whatever display the session has.
#include "vcl/Console.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>

namespace {

// The program's standard error is its own: the toolkit's notes about the session (no runtime
// folder, no fonts configured) are not for its users; what stops the toolkit still is.
void ReportSeriousOnly(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

void InitializeWithoutDisplay() {
  qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  qInstallMessageHandler(&ReportSeriousOnly);
}
