/*
 * Carries the values of a token request between JSON and the code that uses them. Three members
 * are required and have no flag; each other member is paired with an IsSet flag that its setter
 * raises and its unset method lowers. Getters do not look at the flag, so callers must ask it
 * before trusting a value. Single values are returned as copies, while lists are returned as
 * references into the object.
 */
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ModelClass.h"
#include "NFType.h"
#include "PlmnId.h"
#include "PlmnIdNid.h"
#include "Snssai.h"

namespace org::quillfen::server::model {

// An OAuth2 access-token request to the NRF.
class AccessTokenReq {
  // The member template fields, which AccessTokenReq.cpp defines, is not spelled out in this
  // class, so its declaration comes from this macro.
  UDSF_MODEL_CLASS(AccessTokenReq)

  std::string getGrantType() const { return m_GrantType; }
  // Raises no flag, as the grant type is required and has none.
  void setGrantType(const std::string &value) { m_GrantType = value; }

  std::string getNfInstanceId() const { return m_NfInstanceId; }
  void setNfInstanceId(const std::string &value) { m_NfInstanceId = value; }

  // Returns a copy, so changing the result does not change the request.
  NFType getNfType() const { return m_NfType; }
  void setNfType(const NFType &value) {
    m_NfType = value;
    m_NfTypeIsSet = true;
  }
  bool nfTypeIsSet() const { return m_NfTypeIsSet; }
  // The old type stays stored; only the flag says that it no longer counts.
  void unsetNfType() { m_NfTypeIsSet = false; }

  NFType getTargetNfType() const { return m_TargetNfType; }
  // Independent of setNfType: the requester's type and the target's type have separate values and
  // flags.
  void setTargetNfType(const NFType &value) {
    m_TargetNfType = value;
    m_TargetNfTypeIsSet = true;
  }
  bool targetNfTypeIsSet() const { return m_TargetNfTypeIsSet; }
  void unsetTargetNfType() { m_TargetNfTypeIsSet = false; }

  std::string getScope() const { return m_Scope; }
  void setScope(const std::string &value) { m_Scope = value; }

  std::string getTargetNfInstanceId() const { return m_TargetNfInstanceId; }
  void setTargetNfInstanceId(const std::string &value) {
    m_TargetNfInstanceId = value;
    m_TargetNfInstanceIdIsSet = true;
  }
  bool targetNfInstanceIdIsSet() const { return m_TargetNfInstanceIdIsSet; }
  void unsetTargetNfInstanceId() { m_TargetNfInstanceIdIsSet = false; }

  // Gives a copy: to change part of the PLMN, edit the copy and pass it back to setRequesterPlmn,
  // which also raises the flag.
  PlmnId getRequesterPlmn() const { return m_RequesterPlmn; }
  void setRequesterPlmn(const PlmnId &value) {
    m_RequesterPlmn = value;
    m_RequesterPlmnIsSet = true;
  }
  bool requesterPlmnIsSet() const { return m_RequesterPlmnIsSet; }
  void unsetRequesterPlmn() { m_RequesterPlmnIsSet = false; }

  // Returns the stored list itself, so edits take effect at once but leave the flag alone. After
  // one push_back on a new request the list has 1 entry and requesterPlmnListIsSet() is still
  // false. Being non-const, it cannot be called on a const request.
  std::vector<PlmnId> &getRequesterPlmnList() { return m_RequesterPlmnList; }
  // Copies the whole list and replaces the old one. An empty list still counts as set.
  void setRequesterPlmnList(const std::vector<PlmnId> &value) {
    m_RequesterPlmnList = value;
    m_RequesterPlmnListIsSet = true;
  }
  bool requesterPlmnListIsSet() const { return m_RequesterPlmnListIsSet; }
  // Does not empty the list: entries added later through the getter's reference join the old ones.
  void unsetRequesterPlmnList() { m_RequesterPlmnListIsSet = false; }

  std::vector<Snssai> &getRequesterSnssaiList() { return m_RequesterSnssaiList; }
  // To mark a list that was filled through its getter, pass that same list back in; the
  // self-assignment leaves it unchanged and the flag goes up.
  void setRequesterSnssaiList(const std::vector<Snssai> &value) {
    m_RequesterSnssaiList = value;
    m_RequesterSnssaiListIsSet = true;
  }
  bool requesterSnssaiListIsSet() const { return m_RequesterSnssaiListIsSet; }
  void unsetRequesterSnssaiList() { m_RequesterSnssaiListIsSet = false; }

  std::string getRequesterFqdn() const { return m_RequesterFqdn; }
  void setRequesterFqdn(const std::string &value) {
    m_RequesterFqdn = value;
    m_RequesterFqdnIsSet = true;
  }
  bool requesterFqdnIsSet() const { return m_RequesterFqdnIsSet; }
  void unsetRequesterFqdn() { m_RequesterFqdnIsSet = false; }

  // The reference stays tied to this request and must not be used after the request is destroyed.
  std::vector<PlmnIdNid> &getRequesterSnpnList() { return m_RequesterSnpnList; }
  void setRequesterSnpnList(const std::vector<PlmnIdNid> &value) {
    m_RequesterSnpnList = value;
    m_RequesterSnpnListIsSet = true;
  }
  bool requesterSnpnListIsSet() const { return m_RequesterSnpnListIsSet; }
  void unsetRequesterSnpnList() { m_RequesterSnpnListIsSet = false; }

  PlmnId getTargetPlmn() const { return m_TargetPlmn; }
  void setTargetPlmn(const PlmnId &value) {
    m_TargetPlmn = value;
    m_TargetPlmnIsSet = true;
  }
  bool targetPlmnIsSet() const { return m_TargetPlmnIsSet; }
  void unsetTargetPlmn() { m_TargetPlmnIsSet = false; }

  // A later setTargetSnssaiList may reallocate the storage, so iterators and element references
  // taken from here do not survive it.
  std::vector<Snssai> &getTargetSnssaiList() { return m_TargetSnssaiList; }
  void setTargetSnssaiList(const std::vector<Snssai> &value) {
    m_TargetSnssaiList = value;
    m_TargetSnssaiListIsSet = true;
  }
  bool targetSnssaiListIsSet() const { return m_TargetSnssaiListIsSet; }
  void unsetTargetSnssaiList() { m_TargetSnssaiListIsSet = false; }

  std::vector<std::string> &getTargetNsiList() { return m_TargetNsiList; }
  // Takes plain strings and checks none of them; duplicates and empty entries are kept as given.
  void setTargetNsiList(const std::vector<std::string> &value) {
    m_TargetNsiList = value;
    m_TargetNsiListIsSet = true;
  }
  bool targetNsiListIsSet() const { return m_TargetNsiListIsSet; }
  void unsetTargetNsiList() { m_TargetNsiListIsSet = false; }

  std::string getTargetNfSetId() const { return m_TargetNfSetId; }
  void setTargetNfSetId(const std::string &value) {
    m_TargetNfSetId = value;
    m_TargetNfSetIdIsSet = true;
  }
  bool targetNfSetIdIsSet() const { return m_TargetNfSetIdIsSet; }
  void unsetTargetNfSetId() { m_TargetNfSetIdIsSet = false; }

  std::string getTargetNfServiceSetId() const { return m_TargetNfServiceSetId; }
  void setTargetNfServiceSetId(const std::string &value) {
    m_TargetNfServiceSetId = value;
    m_TargetNfServiceSetIdIsSet = true;
  }
  bool targetNfServiceSetIdIsSet() const { return m_TargetNfServiceSetIdIsSet; }
  void unsetTargetNfServiceSetId() { m_TargetNfServiceSetIdIsSet = false; }

  std::string getHnrfAccessTokenUri() const { return m_HnrfAccessTokenUri; }
  // Stores the text as it is, with no check that it forms a URI.
  void setHnrfAccessTokenUri(const std::string &value) {
    m_HnrfAccessTokenUri = value;
    m_HnrfAccessTokenUriIsSet = true;
  }
  bool hnrfAccessTokenUriIsSet() const { return m_HnrfAccessTokenUriIsSet; }
  void unsetHnrfAccessTokenUri() { m_HnrfAccessTokenUriIsSet = false; }

private:
  // Empty until set, and with no flag an empty string cannot be told from a missing one.
  std::string m_GrantType;
  std::string m_NfInstanceId;
  // Has no initializer here, so before the first set it holds whatever NFType's own default
  // construction leaves; the flag below tells whether it means anything.
  NFType m_NfType;
  // The flags start as false, so a new request has no optional member set.
  bool m_NfTypeIsSet = false;
  NFType m_TargetNfType;
  bool m_TargetNfTypeIsSet = false;
  std::string m_Scope;
  std::string m_TargetNfInstanceId;
  bool m_TargetNfInstanceIdIsSet = false;
  PlmnId m_RequesterPlmn;
  bool m_RequesterPlmnIsSet = false;
  // Starts empty, yet emptiness is not the sign of absence; the flag is.
  std::vector<PlmnId> m_RequesterPlmnList;
  bool m_RequesterPlmnListIsSet = false;
  std::vector<Snssai> m_RequesterSnssaiList;
  bool m_RequesterSnssaiListIsSet = false;
  std::string m_RequesterFqdn;
  bool m_RequesterFqdnIsSet = false;
  std::vector<PlmnIdNid> m_RequesterSnpnList;
  bool m_RequesterSnpnListIsSet = false;
  PlmnId m_TargetPlmn;
  bool m_TargetPlmnIsSet = false;
  std::vector<Snssai> m_TargetSnssaiList;
  bool m_TargetSnssaiListIsSet = false;
  std::vector<std::string> m_TargetNsiList;
  bool m_TargetNsiListIsSet = false;
  std::string m_TargetNfSetId;
  bool m_TargetNfSetIdIsSet = false;
  std::string m_TargetNfServiceSetId;
  bool m_TargetNfServiceSetIdIsSet = false;
  std::string m_HnrfAccessTokenUri;
  bool m_HnrfAccessTokenUriIsSet = false;
};

// Both converters stand in the model's namespace because nlohmann::json finds them there by
// argument-dependent lookup. The forward declaration of json is enough for these signatures.
void to_json(nlohmann::json &j, const AccessTokenReq &o);
// Fills an existing object, so j.get<AccessTokenReq>() needs the class to be default
// constructible.
void from_json(const nlohmann::json &j, AccessTokenReq &o);

} // namespace org::quillfen::server::model
