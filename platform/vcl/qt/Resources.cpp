// Stored layouts on Qt: resources under ":/layouts/".
#include <QFile>
#include <QFileInfo>

#include "vcl/BackEndPrivate.h"

bool vcl_backend::FindLayoutResource(const std::string& name, std::string* text) {
  QFile file(QStringLiteral(":/layouts/") + QString::fromStdString(name));
  if (!QFileInfo(file).isFile()) return false;
  if (!text) return true;
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.readAll();
  text->assign(data.constData(), static_cast<std::size_t>(data.size()));
  return true;
}
