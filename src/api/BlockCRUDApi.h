#pragma once

#include <memory>
#include <optional>
#include <string>

#include <pistache/http.h>
#include <pistache/router.h>

namespace org::quillfen::server::api {

class BlockCRUDApi {
public:
  // Shares ownership of the router, so the router lives at least as long as this object.
  explicit BlockCRUDApi(std::shared_ptr<Pistache::Rest::Router> rtr);
  virtual ~BlockCRUDApi() = default;

  // Call once, after construction and before requests are served; a second call would register the
  // routes again.
  void init();

  // An implementation has to send the reply through response itself, since the handler adds none
  // after a normal return. It may throw instead, and the handler turns a standard exception into
  // an error reply.
  virtual void delete_block(const std::string &realmId, const std::string &storageId,
                            const std::string &recordId, const std::string &blockId,
                            const std::optional<bool> &getPrevious,
                            const std::optional<Pistache::Http::Header::Raw> &ifMatch,
                            const std::optional<std::string> &supportedFeatures,
                            Pistache::Http::ResponseWriter &response) = 0;
  virtual void get_block(const std::string &realmId, const std::string &storageId,
                         const std::string &recordId, const std::string &blockId,
                         const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                         const std::optional<Pistache::Http::Header::Raw> &ifModifiedSince,
                         const std::optional<std::string> &supportedFeatures,
                         Pistache::Http::ResponseWriter &response) = 0;
  virtual void get_block_list(const std::string &realmId, const std::string &storageId,
                              const std::string &recordId,
                              const std::optional<std::string> &supportedFeatures,
                              Pistache::Http::ResponseWriter &response) = 0;

protected:
  std::string basePath;
  std::shared_ptr<Pistache::Rest::Router> router;

private:
  void setupRoutes();

  void create_or_modify_block_handler(const Pistache::Rest::Request &request,
                                      Pistache::Http::ResponseWriter response);
  void delete_block_handler(const Pistache::Rest::Request &request,
                            Pistache::Http::ResponseWriter response);
  void get_block_handler(const Pistache::Rest::Request &request,
                         Pistache::Http::ResponseWriter response);
  void get_block_list_handler(const Pistache::Rest::Request &request,
                              Pistache::Http::ResponseWriter response);
  void block_crud_api_default_handler(const Pistache::Rest::Request &request,
                                      Pistache::Http::ResponseWriter response);
  bool empty_part_middleware(Pistache::Http::Request &request,
                             Pistache::Http::ResponseWriter &response);
};

} // namespace org::quillfen::server::api
