/*
 * Answers create, read and delete calls on meta-schemas with one constant reply. Control goes from
 * a handler straight to send_fixed, which writes to the response the caller passed in. The
 * handlers leave their other parameters unnamed because they read none of them, so no input
 * changes the outcome.
 */
#include "MetaSchemaCRUDApiImpl.h"

#include "MetaSchema.h"

namespace org::quillfen::server::api {

namespace {
// The unnamed namespace gives this helper internal linkage, so another source file can define its
// own send_fixed in the same outer namespace without a clash at link time.
void send_fixed(Pistache::Http::ResponseWriter &response) {
  // The newline belongs to the body, which is 14 bytes long.
  response.send(Pistache::Http::Code::Ok, "Do some magic\n");
}
} // namespace

MetaSchemaCRUDApiImpl::MetaSchemaCRUDApiImpl(std::shared_ptr<Pistache::Rest::Router> rtr)
    : MetaSchemaCRUDApi(rtr) {}

// Creating and modifying are not told apart: both get status 200.
void MetaSchemaCRUDApiImpl::create_or_modify_meta_schema(
    const std::string &, const std::string &, const std::string &,
    const org::quillfen::server::model::MetaSchema &,
    const std::optional<Pistache::Http::Header::Raw> &,
    const std::optional<Pistache::Http::Header::Raw> &, const std::optional<bool> &,
    const std::optional<std::string> &, Pistache::Http::ResponseWriter &response) {
  send_fixed(response);
}

void MetaSchemaCRUDApiImpl::delete_meta_schema(const std::string &, const std::string &,
                                               const std::string &,
                                               const std::optional<Pistache::Http::Header::Raw> &,
                                               const std::optional<bool> &,
                                               const std::optional<std::string> &,
                                               Pistache::Http::ResponseWriter &response) {
  // Nothing is looked up first, so deleting an unknown schemaId also gets 200.
  send_fixed(response);
}

void MetaSchemaCRUDApiImpl::get_meta_schema(const std::string &, const std::string &,
                                            const std::string &,
                                            const std::optional<Pistache::Http::Header::Raw> &,
                                            const std::optional<Pistache::Http::Header::Raw> &,
                                            const std::optional<std::string> &,
                                            Pistache::Http::ResponseWriter &response) {
  send_fixed(response);
}

} // namespace org::quillfen::server::api
