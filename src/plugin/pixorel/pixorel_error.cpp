/*
 * Maps each error code to its fixed French text and passes that text to runtime_error, so what()
 * returns it.
 */
#include "plugin/pixorel/pixorel_error.h"

namespace orvane::pixorel {

namespace {
const char* textOf(PixorelError::Code code) {
    switch (code) {
    case PixorelError::Code::loadFailed:
        return "Impossible de charger l'image source";
    case PixorelError::Code::renderFailed:
        return "Impossible de rasterizer l'image";
    case PixorelError::Code::encodeFailed:
        return "Impossible de sérialiser l'image";
    case PixorelError::Code::imageTooLarge:
        return "Image trop grande pour être décodée";
    }
    // A value outside the four enumerators falls back to the load-failure text.
    return "Impossible de charger l'image source";
}
} // namespace

PixorelError::PixorelError(Code code) : std::runtime_error(textOf(code)), code_(code) {}

} // namespace orvane::pixorel
