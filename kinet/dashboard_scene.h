// Lyro Kinet's scene start-up: the part of main that a test can run against
// another scene. The caller owns the model and the engine (in that order, so
// the engine and its scene go first).
#pragma once

#include "kinet/analytics_model.h"

#include <QQmlApplicationEngine>
#include <QUrl>

#include <optional>

class QQuickWindow;

inline constexpr char kKinetSceneUrl[] = "qrc:/qt/qml/LyroKinet/qml/Main.qml";

// Selects the style, registers the geometry types, creates the model and the
// engine, loads `scene` and schedules the window's activation. Returns the
// root window, or null when the scene has none (the caller exits with 1).
QQuickWindow *openKinetDashboard(const QUrl &scene, std::optional<KinetAnalyticsModel> &model,
                                 std::optional<QQmlApplicationEngine> &engine);
