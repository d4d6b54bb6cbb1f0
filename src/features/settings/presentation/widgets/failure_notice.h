#pragma once
// The notice a settings card shows when a change it asked for failed: "Erreur : " and the error's
// description, in an error notice whose text can be selected and copied (for a support request).
#include <chrono>
#include <exception>

class QWidget;

namespace orvane::settings {

void showFailureNotice(QWidget* card, const std::exception_ptr& error, std::chrono::milliseconds duration);

} // namespace orvane::settings
