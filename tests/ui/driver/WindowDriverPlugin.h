#pragma once

#include <QGenericPlugin>

namespace pellix::ui::testing {

// Drives the real executable from inside, loaded by Qt's own option
// "-plugin pellixwindowdriver:<file>": presses Connect as soon as the status page shows, and
// closes the window once <file> exists.
class WindowDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "WindowDriverPlugin.json")

 public:
  QObject* create(const QString& key, const QString& script) override;
};

}  // namespace pellix::ui::testing
