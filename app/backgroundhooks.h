#pragma once

#include "shell/mainfrm.h"

#include <QPointer>

#include <memory>

// The main form's hooks of document forwarding and of the weather, news and
// background feeds. The tick counters live on the form: form is filled in
// once the form exists.
void addForwardingAndFeedHooks(MainFormHooks &hooks, std::shared_ptr<QPointer<mainfrm>> form);
