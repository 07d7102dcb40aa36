// Batch metadata editing over many loaded files. The session keeps the one
// multi-selection of loaded files (the file rail edits it; the batch editor
// and the rename scope read it), reviews per-field operations against the
// selection or every loaded file in the background, asks for confirmation,
// writes the files the review found ready and offers each written file to the
// document. While a job runs the document is held busy.
#pragma once

#include "base/cancel_flag.h"
#include "worker/batch_review.h"
#include "worker/write_options.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class AudioDocument;

class BatchSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList selectedPaths READ selectedPaths NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool reviewed READ reviewed NOTIFY changed)
    Q_PROPERTY(int readyCount READ readyCount NOTIFY changed)
    Q_PROPERTY(bool confirmationPending READ confirmationPending NOTIFY changed)

public:
    // The document is borrowed: main owns it and destroys it after the session.
    explicit BatchSession(AudioDocument *document);
    ~BatchSession() override;

    QStringList selectedPaths() const { return selectedPaths_; }
    QVariantList rows() const;
    QString status() const { return status_; }
    bool busy() const { return busy_; }
    bool reviewed() const { return reviewed_; }
    int readyCount() const;
    bool confirmationPending() const { return confirmationPending_; }

    Q_INVOKABLE void select(int index, bool toggle = false, bool range = false);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void invalidate();
    Q_INVOKABLE void review(bool allLoaded, QVariantMap operations);
    Q_INVOKABLE void requestApply();
    Q_INVOKABLE void confirmApply();
    Q_INVOKABLE void cancelConfirmation();
    Q_INVOKABLE void cancel();

    // After a rename: selected paths that were renamed take their new paths
    // (`renamed` maps old path to new path).
    void applyRenamedPaths(const QVariantMap &renamed);

signals:
    void changed();
    void selectionChanged();
    void operationFinished(QString kind, bool succeeded);

private:
    // Nothing may start while the document works or is held by a session.
    bool documentFree() const;
    // A write may start: idle, a clean draft and ready entries of a review.
    bool applyAllowed() const;
    // The paths of the document's file list, in list order.
    QStringList loadedPaths() const;
    void syncWithDocumentFiles();
    void onDraftChanged();
    void beginJob(const QString &kind);
    void onJobFinished(const QString &kind);

    AudioDocument *document = nullptr;
    QFutureWatcher<tonewright::BatchResult> watcher;
    tonewright::CancelFlag cancelFlag;
    QList<tonewright::BatchEntry> entries;
    // Captured by the last review; the write uses these, never fresh settings.
    tonewright::WriteOptions writeOptions;
    QStringList selectedPaths_;
    QString status_;
    // Where a range selection extends from; -1 when there is none.
    int anchor = -1;
    bool busy_ = false;
    bool reviewed_ = false;
    bool confirmationPending_ = false;
};
