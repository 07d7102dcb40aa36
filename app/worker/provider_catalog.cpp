#include "worker/provider_catalog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

// The catalog lives in a resource bundle of its own, registered on first use
// (a static library's bundle is not registered by itself). The initialiser
// must be called from the global namespace.
static void registerProviderCatalog() { Q_INIT_RESOURCE(karaoke_providers); }

namespace tonewright {

namespace {

QVariantList loadProviderCatalog() {
    registerProviderCatalog();
    QFile file(QStringLiteral(":/karaoke/karaoke-providers.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonValue providers = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("providers"));
    return providers.isArray() ? providers.toArray().toVariantList() : QVariantList();
}

} // namespace

QVariantList karaokeProviderCatalog() {
    // A function-local static: one load, whichever thread calls first.
    static const QVariantList catalog = loadProviderCatalog();
    return catalog;
}

} // namespace tonewright
