// The hand-off to the dialog's thread in the Qt view: each task becomes a queued invocation on
// this object, which lives on the dialog's thread, so tasks run there in the order they were
// posted. Tasks still queued when it goes are dropped with it. Owned by the application, which
// keeps it until the setup runner that posts to it has gone.
#pragma once

#include <QObject>

#include "DialogThread.h"

namespace corvisan {

class QtDialogThread : public QObject, public DialogThread {
public:
    void Post(std::function<void()> task) override {
        QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
    }
};

}  // namespace corvisan
