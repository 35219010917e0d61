#pragma once

// A small blocking HTTP/1.1 client: one GET, POST or PUT per call, plain text
// only (no TLS), the first piece of the reply handed back as text. One
// connection is kept open between calls for reuse.
//
// Texts and buffers handed out by the members are allocated with malloc and
// released by the caller with free. Calls must not overlap: the kept-alive
// socket is process-wide and the host lookup uses shared storage.
class HttpRequest {
public:
  // Size of the request and reply buffers; a reply buffer given by the caller
  // must hold at least this many bytes.
  static constexpr int kBufferSize = 41000;
  static constexpr int kMaxUrlLength = 1024;

  // Each returns 1 when a reply was received and copied into strResponse, else 0.
  int HttpGet(const char *strUrl, char *strResponse);
  int HttpPost(const char *strUrl, const char *strData, char *strResponse);
  int HttpPut(const char *strUrl, const char *strData, char *strResponse);
  // strData may be null for a request without body.
  int HttpRequestExec(const char *strMethod, const char *strUrl, const char *strData,
                      char *strResponse);

  // The request text in a zero-filled buffer of kBufferSize bytes; null when
  // the text would not fit into it.
  char *HttpHeadCreate(const char *strMethod, const char *strUrl, const char *strData);
  // Sends the request text on iSockFd and returns the first piece of the reply
  // in a zero-filled buffer of kBufferSize bytes. On failure the socket is
  // closed and null returned.
  char *HttpDataTransmit(const char *strHttpHead, int iSockFd);

  char *GetHostAddrFromUrl(const char *strUrl);
  char *GetParamFromUrl(const char *strUrl);
  // 80 without an explicit port; negative when the URL's number is.
  int GetPortFromUrl(const char *strUrl);
  // Dotted IPv4 address, or null.
  char *GetIPFromUrl(const char *strUrl);

  // Positive when the socket can be used, 0 on time-out, -1 when the wait
  // itself failed, -2 when the socket cannot be used.
  int SocketFdCheck(int iSockFd);

  void DebugOut(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

  // The kept-alive client socket; -1 when there is none.
  static int m_iSocketFd;
};
