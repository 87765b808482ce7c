// The window's calls on the real client.
#include "station/client.hpp"
#include "station/screen/view.hpp"
#include "window/window.hpp"

namespace window {

namespace {

// Passes the window's calls to the client and, for calls that start something, keeps just the
// error of the result. It holds a reference, so the client must outlive it.
class ClientService final : public Service {
 public:
  explicit ClientService(station::Client& c) : c_(c) {}

  station::View View() override { return c_.View(); }
  base::Result<std::string> Picture(const base::Ctx& ctx, const station::GuideModel& model) override {
    return c_.Picture(ctx, model);
  }
  base::Result<std::string> GuidePicture(const base::Ctx& ctx, const std::string& model, int position,
                                         const station::GuidePicture& picture) override {
    return c_.GuidePicture(ctx, model, position, picture);
  }
  base::Error SelfJob(const base::Ctx& ctx, const std::string& kind, const std::string& serial) override {
    // An install alone names its phone: for another kind, such as "driver", `serial` is dropped
    // and a null payload goes out.
    if (kind != "install") return c_.SelfJob(ctx, kind, nullptr).error();
    station::Json payload = station::Json::object();
    payload["serial"] = serial;
    // The payload is a local, so the pointer to it is good only until this call returns.
    return c_.SelfJob(ctx, kind, &payload).error();
  }
  base::Error TryAgain(const base::Ctx& ctx) override { return c_.TryAgain(ctx).error(); }
  base::Error LookAgain(const base::Ctx& ctx) override { return c_.LookAgain(ctx); }
  base::Error OpenSignIn() override { return c_.OpenSignIn(); }
  base::Error SignOut(const base::Ctx& ctx) override { return c_.SignOut(ctx); }

 private:
  station::Client& c_;
};

}  // namespace

// The caller owns the returned service, which still refers to `client`.
std::unique_ptr<Service> serviceOf(station::Client& client) { return std::make_unique<ClientService>(client); }

}  // namespace window
