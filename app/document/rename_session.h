// Smart renames of loaded files: plans new names for a chosen scope, shows
// them as reviewable rows, asks for confirmation, renames the files in their
// folders and can review and reverse the last rename. The file work runs in
// the rename engine on a pool thread; while a job runs the document is held
// busy. After an apply the batch selection, the file list and the loaded
// file follow the files to their new names.
#pragma once

#include "base/cancel_flag.h"
#include "worker/rename_records.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class AudioDocument;
class BatchSession;

class RenameSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool reviewed READ reviewed NOTIFY changed)
    Q_PROPERTY(int readyCount READ readyCount NOTIFY changed)
    Q_PROPERTY(bool confirmationPending READ confirmationPending NOTIFY changed)
    Q_PROPERTY(bool undoing READ undoing NOTIFY changed)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)

public:
    // Both are borrowed: main owns them and destroys them after the session.
    RenameSession(AudioDocument *document, BatchSession *batch);
    ~RenameSession() override;

    QVariantList rows() const;
    QString status() const { return status_; }
    bool busy() const { return busy_; }
    bool reviewed() const { return reviewed_; }
    int readyCount() const;
    bool confirmationPending() const { return confirmationPending_; }
    bool undoing() const { return undoing_; }
    bool canUndo() const { return !undoRecords.isEmpty() && !busy_; }

    Q_INVOKABLE void invalidate();
    // `scope`: 0 the loaded file, 1 the selected files, 2 every loaded file.
    Q_INVOKABLE void review(int scope, QVariantMap rules);
    Q_INVOKABLE void reviewUndo();
    Q_INVOKABLE void requestApply();
    Q_INVOKABLE void confirmApply();
    Q_INVOKABLE void cancelConfirmation();
    Q_INVOKABLE void cancel();

signals:
    void changed();
    void operationFinished(QString kind, bool succeeded);

private:
    // Nothing starts while either object works or while the draft is
    // unsaved; only the draft gets a sentence.
    bool cleanDraftGuard();
    QStringList scopePaths(int scope) const;
    bool settingOn(const QString &key) const;
    void onDraftChanged();
    void beginJob(const QString &kind, const QString &status,
                  std::function<tonewright::RenameResult(tonewright::CancelFlag)> work);
    void onJobFinished(const QString &kind);
    // Drops from the undo records every move that an undo apply reversed.
    void dropRestored(const QVariantMap &renamed);

    AudioDocument *document = nullptr;
    BatchSession *batch = nullptr;
    QFutureWatcher<tonewright::RenameResult> watcher;
    tonewright::CancelFlag cancelFlag;
    QList<tonewright::RenameRow> rows_;
    QList<tonewright::RenameRow> undoRecords;
    QString status_;
    bool busy_ = false;
    bool reviewed_ = false;
    bool confirmationPending_ = false;
    bool undoing_ = false;
};
