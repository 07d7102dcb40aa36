// The one failure type of the vault worker: it carries the sentence the user
// sees and is caught once, where the worker prints it.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tonewright {

class VaultError : public std::exception {
public:
    explicit VaultError(QString sentence) : sentence_(std::move(sentence)), utf8_(sentence_.toUtf8()) {}

    const QString &sentence() const noexcept { return sentence_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString sentence_;
    QByteArray utf8_;
};

[[noreturn]] inline void failVault(const char *sentence) { throw VaultError(QString::fromUtf8(sentence)); }

} // namespace tonewright
