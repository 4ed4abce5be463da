#pragma once
// The general pasteboard on X11: the CLIPBOARD selection. The hub's own contents are served
// by QClipboard (the hub is a Qt application on xcb); what another program holds is read
// through X11SelectionReader, each wait for that owner at most 500 ms on the event loop.
//
// Types: "public.utf8-plain-text" is the text targets (text/plain;charset=utf-8,
// UTF8_STRING, ...), "public.file-url" text/uri-list, "public.png" image/png, the concealed
// and the transient markers the desktop clipboard managers' x-kde-passwordManagerHint of
// "secret" (read back as concealed); every other target keeps its own name, so that what
// is read can be written back as it was.
//
// The change count moves with every change of CLIPBOARD's owner XFixes reports, the hub's
// own writes included (counted as they are made). The hub keeps what it wrote on the
// clipboard until the target has read it: after a paste key was posted (notePastePosted),
// a later write or clear waits, queued, until the clipboard's data was asked for or
// `pasteReadWaitMs` passed; a paste key waits until the contents it is for are there. A
// read that another owner never answers fails closed: that
// owner's contents are not taken away from it (writes and clears are refused until it
// answers a later look or the owner changes), and the paste key of a write that did not
// land is refused.

#include "platform/Pasteboard.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11SelectionReader.h"

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

namespace kd::x11 {

class X11Pasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    static constexpr int pasteReadWaitMs = 1000;
    // After the target's first read, a moment for the rest of its requests.
    static constexpr int readGraceMs = 15;

    explicit X11Pasteboard(X11Connection &x);
    ~X11Pasteboard() override;

    QString name() const override { return QStringLiteral("CLIPBOARD"); }
    qint64 changeCount() const override;
    std::vector<QStringList> itemTypes() const override;
    std::optional<QByteArray> data(qsizetype item, const QString &type) const override;
    qint64 clear() override;
    bool write(const std::vector<PasteboardItem> &items) override;

    // Whether a paste key may be posted: not after a write that did not land.
    bool pasteAllowed() const;
    // Waits (on the event loop, at most about `pasteReadWaitMs`) until what the hub wrote
    // last is on the clipboard, so that a paste key gets it and not the contents before;
    // then whether a paste key may be posted: not when anything was written or copied
    // meanwhile, as the key would paste that.
    bool readyForPaste();
    // A paste key was posted: the newest contents the hub wrote wait for their read.
    void notePastePosted();
    // Whether contents the hub wrote still wait for a target's read.
    bool holdsForRead() const { return deferring(); }
    // How many times a client has read contents that waited for their read.
    int targetReads() const { return targetReads_; }

private:
    class Content;
    struct Targets {
        std::vector<QByteArray> names;
        QStringList types;
    };

    // Acts on every owner change the server made before now.
    void refresh() const;
    void onEvent(const xcb_generic_event_t &e);
    void onOwnerChange(xcb_window_t owner, xcb_timestamp_t selectionTime);
    void forget();
    bool ownedByQt(xcb_window_t owner) const;
    bool holdsApplied() const;
    const Targets *targets() const;
    X11SelectionReader::Result readTarget(const QByteArray &name) const;
    std::optional<QByteArray> readText() const;
    // Puts contents on the clipboard now (none: releases it); true when they are there.
    bool applyNow(const std::vector<PasteboardItem> &items);
    // The same for contents written earlier and counted then.
    void applyQueued(const std::vector<PasteboardItem> &items);
    void releaseNow();
    void readByTarget(const QMimeData *content, const QString &format);
    void advance();
    bool deferring() const { return appliedAwaitsRead_ || !queue_.empty(); }

    struct Pending {
        std::vector<PasteboardItem> items;
        bool awaitsRead = false;
    };

    X11Connection &x_;
    mutable X11SelectionReader reader_;
    quint64 handler_ = 0;
    quint8 xfixesEvent_ = 0;
    bool qtOnX11_ = false;
    quint32 qtBase_ = 0;
    quint32 qtMask_ = 0;
    // One step per owner change, and one for each write or clear counted before it reaches
    // the server (whose owner changes are then not counted again).
    qint64 count_ = 0;
    bool counting_ = true;
    xcb_timestamp_t lastChange_ = XCB_CURRENT_TIME;
    // What the hub wrote last while the clipboard is the hub's (absent: another owner's or
    // nobody's); what of it is on the server; what waits behind a read.
    std::optional<std::vector<PasteboardItem>> hubs_;
    QPointer<QMimeData> applied_;
    bool appliedAwaitsRead_ = false;
    std::deque<Pending> queue_;
    QTimer readWait_;
    QTimer grace_;
    QTimer release_;
    // The owner did not answer a read: its contents stay its own until it changes.
    mutable bool unanswered_ = false;
    bool writeFailed_ = false;
    int targetReads_ = 0;
    mutable std::optional<std::pair<qint64, Targets>> targets_;
};

}  // namespace kd::x11
