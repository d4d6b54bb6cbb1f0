// The native image plug-in.
namespace orvane::pixorel {}
