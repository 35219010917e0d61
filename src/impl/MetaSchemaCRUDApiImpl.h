/*
 * Declares the meta-schema handlers that plug into the MetaSchemaCRUDApi base class. The base
 * receives the router, and its virtual methods are overridden here. The class adds no fields, so
 * nothing is carried from one call to the next.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pistache/http.h>
#include <pistache/router.h>

#include "MetaSchemaCRUDApi.h"

namespace org::quillfen::server::api {

// Meta-schemas are accepted and forgotten: every operation answers the same fixed text.
class MetaSchemaCRUDApiImpl : public MetaSchemaCRUDApi {
public:
  // The router is shared with the base and not kept here; explicit stops a bare router pointer
  // from converting silently into a handler object.
  explicit MetaSchemaCRUDApiImpl(std::shared_ptr<Pistache::Rest::Router> rtr);
  ~MetaSchemaCRUDApiImpl() override = default;

  // With override, a signature that drifts from the base stops the build instead of becoming a
  // separate overload.
  void create_or_modify_meta_schema(const std::string &realmId, const std::string &storageId,
                                    const std::string &schemaId,
                                    const org::quillfen::server::model::MetaSchema &metaSchema,
                                    const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                                    const std::optional<Pistache::Http::Header::Raw> &ifMatch,
                                    const std::optional<bool> &getPrevious,
                                    const std::optional<std::string> &supportedFeatures,
                                    Pistache::Http::ResponseWriter &response) override;
  // getPrevious does not alter the reply: true, false and nullopt give the same body.
  void delete_meta_schema(const std::string &realmId, const std::string &storageId,
                          const std::string &schemaId,
                          const std::optional<Pistache::Http::Header::Raw> &ifMatch,
                          const std::optional<bool> &getPrevious,
                          const std::optional<std::string> &supportedFeatures,
                          Pistache::Http::ResponseWriter &response) override;
  // The conditional headers are not evaluated, so a request with ifNoneMatch set still gets 200
  // and the full body, never 304.
  void get_meta_schema(const std::string &realmId, const std::string &storageId,
                       const std::string &schemaId,
                       const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                       const std::optional<Pistache::Http::Header::Raw> &ifModifiedSince,
                       const std::optional<std::string> &supportedFeatures,
                       Pistache::Http::ResponseWriter &response) override;
};

} // namespace org::quillfen::server::api
