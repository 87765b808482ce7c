#include "station/screen/state.hpp"

#include <array>

namespace station {

namespace {
// A new screen state is its code here and in state.hpp, its copy in the guide and its row in the
// decision.
constexpr std::array kCodes{
    code::noPhone,        code::twoPhones,    code::otherADB,       code::debuggingOff,   code::updateMode,
    code::phoneOff,       code::serviceScreen, code::connecting,    code::asking,         code::offline,
    code::ready,          code::sealed,       code::unknownPhone,   code::notHere,        code::installing,
    code::done,           code::installFailed, code::accountOnPhone, code::filtered,      code::cardIn,
    code::logoReady,      code::logoNeedsSetup, code::setupDeclined, code::logoWriting,   code::logoStalled,
    code::logoDone,       code::logoOff,      code::logoBootedNormally};
}  // namespace

const std::span<const std::string_view> stateCodes{kCodes};

}  // namespace station
