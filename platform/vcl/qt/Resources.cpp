// Stored layouts on Qt: resources under ":/layouts/".
#include <QFile>
#include <QFileInfo>

#include "vcl/BackEndPrivate.h"

// The path named here must stay the one FindLayoutResource opens: for TMain, ":/layouts/TMain",
// without the file's ".layout".
std::string vcl_backend::MissingLayoutAdvice(const std::string& name) {
  return "the program has no stored layout \":/layouts/" + name +
         "\". A form reads its layout from the resource named after its class: build the layout "
         "file into the program, with CMake by wendrel_add_layouts(<target> " +
         name + ".layout) after find_package(Wendrel).";
}

// With a null `text` this only tells whether the layout exists; on false `text` keeps what it
// held.
bool vcl_backend::FindLayoutResource(const std::string& name, std::string* text) {
  QFile file(QStringLiteral(":/layouts/") + QString::fromStdString(name));
  if (!QFileInfo(file).isFile()) return false;
  if (!text) return true;
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.readAll();
  // Copied by size, so a zero byte does not end the text.
  text->assign(data.constData(), static_cast<std::size_t>(data.size()));
  return true;
}
