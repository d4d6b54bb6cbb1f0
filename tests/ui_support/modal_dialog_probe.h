#pragma once
// inspectModalDialog: looks at a modal dialog that a call opens and waits for (a folder picker):
// once the dialog is shown, `inspect` reads it, then the dialog is rejected so that the call returns.
#include <functional>

class QDialog;

namespace orvane::test {

// Returns whether a modal dialog was seen while `open` ran.
bool inspectModalDialog(const std::function<void()>& open, const std::function<void(QDialog&)>& inspect);

} // namespace orvane::test
