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

QStringList supportedAudioExtensions() {
    return {QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("m4a"), QStringLiteral("m4b"),
            QStringLiteral("mp4"), QStringLiteral("aac"),  QStringLiteral("wav"), QStringLiteral("wave"),
            QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("aifc"), QStringLiteral("ogg"),
            QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("spx"), QStringLiteral("ape"),
            QStringLiteral("mpc"), QStringLiteral("mp+"),  QStringLiteral("wv"),  QStringLiteral("wma"),
            QStringLiteral("asf"), QStringLiteral("caf"),  QStringLiteral("dsf"), QStringLiteral("dff"),
            QStringLiteral("mp2"), QStringLiteral("ac3"),  QStringLiteral("eac3"), QStringLiteral("ec3"),
            QStringLiteral("tta"), QStringLiteral("tak")};
}

QVariantList karaokeProviderCatalog() {
    // A function-local static: one load, whichever thread calls first.
    static const QVariantList catalog = loadProviderCatalog();
    return catalog;
}

} // namespace tonewright
