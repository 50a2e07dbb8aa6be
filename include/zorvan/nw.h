/* libzorvan-nw: numbered messages over TCP connections. */
#ifndef ZORVAN_NW_H
#define ZORVAN_NW_H

#include <zorvan/version.h>

#include <stddef.h>

/* The version record of libzorvan-nw is the common record. */
typedef struct _zorvan_version zorvan_nw_version;

/* Result of every libzorvan-nw function that can fail: 0 or one of the
 * negative codes below. */
typedef int32_t zorvan_nw_status;

enum _zorvan_nw_status {
  ZORVAN_NW_STATUS_SUCCESS = 0,
  ZORVAN_NW_STATUS_UNKNOWN_ERROR = -1,
  ZORVAN_NW_STATUS_INVALID_HANDLE = -2,
  ZORVAN_NW_STATUS_NULL_POINTER = -3,
  ZORVAN_NW_STATUS_CALLBACK_NOT_SET = -4,
  ZORVAN_NW_STATUS_TIMEOUT = -5,
  ZORVAN_NW_STATUS_NAME_NOT_RESOLVED = -6,
  ZORVAN_NW_STATUS_ASYNC_CONNECT_FAILED = -7,
  ZORVAN_NW_STATUS_STRING_LENGTH_ERROR = -8,
  ZORVAN_NW_STATUS_CONNECTION_REFUSED = -9,
  ZORVAN_NW_STATUS_TLS_ERROR = -10,
  ZORVAN_NW_STATUS_NOT_SUPPORTED = -11,
  ZORVAN_NW_STATUS_UNSUCCESSFUL = -12,
  ZORVAN_NW_STATUS_CONNECTION_ALREADY_STARTED = -13,
  ZORVAN_NW_STATUS_CONNECTION_NOT_STARTED = -14,
  ZORVAN_NW_STATUS_CONNECTION_ALREADY_STOPPED = -15,
  ZORVAN_NW_STATUS_ADDRESS_IN_USE = -16,
  ZORVAN_NW_STATUS_HOST_NOT_FOUND = -17,
  ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED = -18,
  ZORVAN_NW_STATUS_INVALID_ARGUMENT = -19,
  ZORVAN_NW_STATUS_EVENT_CALLBACK_NOT_REMOVED = -20,
  ZORVAN_NW_STATUS_SERVER_ALREADY_STARTED = -21,
  ZORVAN_NW_STATUS_INVALID_SIZE = -22,
  ZORVAN_NW_STATUS_NOT_A_CLIENT_CONNECTION = -23,
  /* System errors of socket operations. */
  ZORVAN_NW_STATUS_BOOST_UNKNOWN = -24,
  ZORVAN_NW_STATUS_BOOST_WOULD_BLOCK = -25,
  ZORVAN_NW_STATUS_BOOST_TRY_AGAIN = -26,
  ZORVAN_NW_STATUS_BOOST_TIMED_OUT = -27,
  ZORVAN_NW_STATUS_BOOST_SHUT_DOWN = -28,
  ZORVAN_NW_STATUS_BOOST_OPERATION_NOT_SUPPORTED = -29,
  ZORVAN_NW_STATUS_BOOST_OPERATION_ABORTED = -30,
  ZORVAN_NW_STATUS_BOOST_NOT_SOCKET = -31,
  ZORVAN_NW_STATUS_BOOST_NOT_CONNECTED = -32,
  ZORVAN_NW_STATUS_BOOST_NO_SUCH_DEVICE = -33,
  ZORVAN_NW_STATUS_BOOST_NO_PROTOCOL_OPTION = -34,
  ZORVAN_NW_STATUS_BOOST_NO_PERMISSION = -35,
  ZORVAN_NW_STATUS_BOOST_NO_MEMORY = -36,
  ZORVAN_NW_STATUS_BOOST_NO_BUFFER_SPACE = -37,
  ZORVAN_NW_STATUS_BOOST_NO_DESCRIPTORS = -38,
  ZORVAN_NW_STATUS_BOOST_NETWORK_UNREACHABLE = -39,
  ZORVAN_NW_STATUS_BOOST_NETWORK_RESET = -40,
  ZORVAN_NW_STATUS_BOOST_NETWORK_DOWN = -41,
  ZORVAN_NW_STATUS_BOOST_NAME_TOO_LONG = -42,
  ZORVAN_NW_STATUS_BOOST_MESSAGE_SIZE = -43,
  ZORVAN_NW_STATUS_BOOST_INVALID_ARGUMENT = -44,
  ZORVAN_NW_STATUS_BOOST_INTERRUPTED = -45,
  ZORVAN_NW_STATUS_BOOST_IN_PROGRESS = -46,
  ZORVAN_NW_STATUS_BOOST_HOST_UNREACHABLE = -47,
  ZORVAN_NW_STATUS_BOOST_FAULT = -48,
  ZORVAN_NW_STATUS_BOOST_BAD_DESCRIPTOR = -49,
  ZORVAN_NW_STATUS_BOOST_CONNECTION_RESET = -50,
  ZORVAN_NW_STATUS_BOOST_CONNECTION_REFUSED = -51,
  ZORVAN_NW_STATUS_BOOST_CONNECTION_ABORTED = -52,
  ZORVAN_NW_STATUS_BOOST_BROKEN_PIPE = -53,
  ZORVAN_NW_STATUS_BOOST_ALREADY_STARTED = -54,
  ZORVAN_NW_STATUS_BOOST_ALREADY_CONNECTED = -55,
  ZORVAN_NW_STATUS_BOOST_ADDRESS_IN_USE = -56,
  ZORVAN_NW_STATUS_BOOST_ADDRESS_FAMILY_NOT_SUPPORTED = -57,
  ZORVAN_NW_STATUS_BOOST_ACCESS_DENIED = -58,
  ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED = -59,
  ZORVAN_NW_STATUS_RSA_KEY_FILE_OPEN_FAILED = -60,
  ZORVAN_NW_STATUS_RSA_KEY_FILE_WRITE_FAILED = -61,
  ZORVAN_NW_STATUS_CERTIFICATE_FILE_OPEN_FAILED = -62,
  ZORVAN_NW_STATUS_CERTIFICATE_FILE_WRITE_FAILED = -63,
  ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE = -64
};

/* A message handle: one reference to a message, released with
 * zorvan_nw_message_delete. The message lives on while a connection still
 * holds it. */
typedef struct _zorvan_nw_message zorvan_nw_message;

/* Largest data length of a message. */
#define ZORVAN_NW_MESSAGE_MAX_DATA_SIZE 0x10000000u

/* Message types as zorvan_nw_message_get_type reports them. */
enum _zorvan_nw_message_type {
  ZORVAN_NW_MESSAGE_TYPE_REQUEST = 1,
  ZORVAN_NW_MESSAGE_TYPE_RESPONSE = 2,
  ZORVAN_NW_MESSAGE_TYPE_EVENT = 3
};

ZORVAN_BEGIN_DECLS

/* Reference-counted start and stop. The first init starts the library's two
 * I/O threads, the last fini stops and joins them; fini must not be called
 * from a callback of the library. */
void zorvan_nw_init(void);
void zorvan_nw_fini(void);
const zorvan_nw_version* zorvan_nw_get_version(void);

/* The constant text of a status code 0..-64, NULL for any other value. */
const char* zorvan_nw_get_status_str(int32_t status);

/* Callbacks of the library run on its two I/O threads, and may do anything
 * there, wait included: a callback that has not returned within 5 ms (the
 * threshold) has another thread (named "nw-stand-in") run the library's I/O
 * in its place from then until it returns. Measured on a quiet machine, that
 * thread starts 5 to 9 ms after the callback began and leaves 20 to 25 ms
 * after it returned; a loaded machine delays both, and may hold a short
 * callback past the threshold, which then has a stand-in too (see the
 * README). Short callbacks start no thread. */

/* Messages work without zorvan_nw_init. Every function checks its arguments
 * in order (handle, out pointer, size) and changes nothing when a check
 * fails. data may be NULL, which gives size zero bytes; a size above
 * ZORVAN_NW_MESSAGE_MAX_DATA_SIZE gives ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE.
 * A request takes the next request id of the process (the first is 1). */
zorvan_nw_status zorvan_nw_message_new_request(uint32_t command, uint32_t size, const void* data,
                                               zorvan_nw_message** out);
zorvan_nw_status zorvan_nw_message_new_response(uint32_t request_id, uint32_t command,
                                                uint32_t size, const void* data,
                                                zorvan_nw_message** out);
/* An error code of 0 gives a plain response. */
zorvan_nw_status zorvan_nw_message_new_error_response(uint32_t request_id, uint32_t command,
                                                      int16_t error_code, uint32_t size,
                                                      const void* data, zorvan_nw_message** out);
zorvan_nw_status zorvan_nw_message_new_event(uint32_t command, uint32_t size, const void* data,
                                             zorvan_nw_message** out);
zorvan_nw_status zorvan_nw_message_delete(zorvan_nw_message* message);

/* Whether the message may be sent compressed (it may by default). */
zorvan_nw_status zorvan_nw_message_set_compression_enable(zorvan_nw_message* message, bool enable);

zorvan_nw_status zorvan_nw_message_command(zorvan_nw_message* message, uint32_t* out);
zorvan_nw_status zorvan_nw_message_request_id(zorvan_nw_message* message, uint32_t* out);
zorvan_nw_status zorvan_nw_message_is_error(zorvan_nw_message* message, bool* out);
/* 0 for a message without the error flag. */
zorvan_nw_status zorvan_nw_message_error_code(zorvan_nw_message* message, int16_t* out);
/* One of ZORVAN_NW_MESSAGE_TYPE_*. */
zorvan_nw_status zorvan_nw_message_get_type(zorvan_nw_message* message, uint32_t* out);
/* Send priority 0..3; 0 goes first, new messages have 1. Only the two low
 * bits of priority are kept. */
zorvan_nw_status zorvan_nw_message_get_priority(zorvan_nw_message* message, uint32_t* out);
zorvan_nw_status zorvan_nw_message_set_priority(zorvan_nw_message* message, uint8_t priority);
/* True when the message has no data byte. */
zorvan_nw_status zorvan_nw_message_empty(zorvan_nw_message* message, bool* out);

/* Resizing keeps the data bytes that fit and adds zero bytes. */
zorvan_nw_status zorvan_nw_message_resize(zorvan_nw_message* message, uint32_t size);
zorvan_nw_status zorvan_nw_message_reserve(zorvan_nw_message* message, uint32_t size);
/* Adds size bytes after the data (zero bytes when data is NULL). */
zorvan_nw_status zorvan_nw_message_append(zorvan_nw_message* message, const void* data,
                                          uint32_t size);
/* Data bytes the message holds without reallocating. */
zorvan_nw_status zorvan_nw_message_capacity(zorvan_nw_message* message, uint32_t* out);
/* The data bytes; valid while the message lives and its buffer is not
 * resized, reserved past its capacity or appended to. */
zorvan_nw_status zorvan_nw_message_data(zorvan_nw_message* message, uint8_t** out);
zorvan_nw_status zorvan_nw_message_data_size(zorvan_nw_message* message, uint32_t* out);

ZORVAN_END_DECLS

/* Discovery: programs find each other on the local IPv4 networks by UDP
 * broadcast on port 5450. Names travel with a fixed prefix, which callers
 * never see. */

/* States a discovery client reports for a server. */
enum _zorvan_nw_discovery_state {
  ZORVAN_NW_DISCOVERY_STATE_NEW = 0,
  ZORVAN_NW_DISCOVERY_STATE_ALIVE = 1,
  ZORVAN_NW_DISCOVERY_STATE_STALE = 2,
  ZORVAN_NW_DISCOVERY_STATE_LOST = 3
};

/* A server's change of state. The record and its strings belong to the
 * client and are valid only during the callback call. */
typedef struct _zorvan_nw_discovery_record {
  const char* name;    /* the server's name */
  const char* address; /* dotted decimal */
  uint16_t port;       /* the server's UDP port */
  uint32_t state;      /* one of ZORVAN_NW_DISCOVERY_STATE_* */
} zorvan_nw_discovery_record;

typedef struct _zorvan_nw_discovery_client zorvan_nw_discovery_client;
typedef struct _zorvan_nw_discovery_server zorvan_nw_discovery_server;

/* Runs on an I/O thread of the library, one call at a time per client; it
 * may set its own client's callback or delete it. */
typedef void (*zorvan_nw_discovery_callback)(void* user_data,
                                             const zorvan_nw_discovery_record* record);

ZORVAN_BEGIN_DECLS

/* A client for the service names of the NULL-terminated array; it is idle
 * until a callback is set. A name longer than 22 bytes (without the prefix)
 * gives ZORVAN_NW_STATUS_STRING_LENGTH_ERROR; an empty array
 * ZORVAN_NW_STATUS_UNKNOWN_ERROR. */
zorvan_nw_status zorvan_nw_discovery_client_new(const char* const* names,
                                                zorvan_nw_discovery_client** out);
/* A callback starts probing every 2 s; replacing it keeps probing and
 * reports every known server again from stale; NULL stops probing. A client
 * keeps at most 1024 servers: a new one then takes the place of the stale
 * server heard from longest ago, which is reported lost, and is ignored
 * while every known server is alive. Once this
 * returns, the replaced callback is not called again (unless the call is made
 * from that callback itself, which then finishes first). */
zorvan_nw_status zorvan_nw_discovery_client_set_callback(zorvan_nw_discovery_client* client,
                                                         zorvan_nw_discovery_callback callback,
                                                         void* user_data);
/* Stops probing and removes the callback as setting NULL does, then frees
 * the handle. */
zorvan_nw_status zorvan_nw_discovery_client_delete(zorvan_nw_discovery_client* client);

/* Answers every probe reaching UDP port on any interface with name. A port
 * another socket holds gives ZORVAN_NW_STATUS_ADDRESS_IN_USE. */
zorvan_nw_status zorvan_nw_discovery_server_new(const char* name, uint16_t port,
                                                zorvan_nw_discovery_server** out);
zorvan_nw_status zorvan_nw_discovery_server_delete(zorvan_nw_discovery_server* server);

ZORVAN_END_DECLS

/* Connections: an established message connection, made by a client connect
 * or handed to a server's new-connection callback. */
typedef struct _zorvan_nw_connection zorvan_nw_connection;

/* Traffic of one connection, as zorvan_nw_connection_get_statistics copies
 * it out (80 bytes). */
typedef struct _zorvan_nw_connection_statistics {
  uint64_t tx_message_count;
  uint64_t tx_header_bytes;
  uint64_t tx_data_bytes;
  uint64_t tx_total_bytes;
  uint64_t queue_message_count;
  uint64_t queue_bytes;
  uint64_t rx_message_count;
  uint64_t rx_header_bytes;
  uint64_t rx_data_bytes;
  uint64_t rx_total_bytes;
} zorvan_nw_connection_statistics;

/* Event kinds of the connection event callback. */
enum _zorvan_nw_connection_event {
  /* message is a new handle on a received message; the callee deletes it. */
  ZORVAN_NW_CONNECTION_EVENT_MESSAGE = 0,
  /* The connection's read side failed; message is NULL. */
  ZORVAN_NW_CONNECTION_EVENT_CLOSED = 1
};

/* Runs on an I/O thread of the library, one call at a time per connection;
 * it may remove itself and then delete its connection. Messages that
 * arrive before a callback is set wait for it, in order; past 4,096 of them
 * or 64 MiB the connection reads nothing more (answers to its own requests
 * included) until one is set, and the peer's sends are refused meanwhile as
 * to a peer that does not read. The connection's keep-alive runs between
 * its callbacks: a callback that holds its connection for longer than a
 * keep-alive period (10 s) holds that connection's pings too, and its peer
 * may give it up; both ends are then told. */
typedef void (*zorvan_nw_connection_event_callback)(int32_t kind, zorvan_nw_message* message,
                                                    void* user_data);

ZORVAN_BEGIN_DECLS

/* Refused with ZORVAN_NW_STATUS_EVENT_CALLBACK_NOT_REMOVED while an event
 * callback is set; the handle then stays valid. */
zorvan_nw_status zorvan_nw_connection_delete(zorvan_nw_connection* connection);
/* Texts owned by the connection, valid while it lives. */
zorvan_nw_status zorvan_nw_connection_get_local_address(zorvan_nw_connection* connection,
                                                       const char** out);
zorvan_nw_status zorvan_nw_connection_get_local_port(zorvan_nw_connection* connection,
                                                    uint16_t* out);
zorvan_nw_status zorvan_nw_connection_get_remote_address(zorvan_nw_connection* connection,
                                                        const char** out);
zorvan_nw_status zorvan_nw_connection_get_remote_port(zorvan_nw_connection* connection,
                                                     uint16_t* out);
/* The name the peer announced, in a buffer of the calling thread valid until
 * its next call; ZORVAN_NW_STATUS_UNSUCCESSFUL before the announcement. */
zorvan_nw_status zorvan_nw_connection_get_remote_hostname(zorvan_nw_connection* connection,
                                                         const char** out);
/* Either out may be NULL, not both. */
zorvan_nw_status zorvan_nw_connection_get_queue_status(zorvan_nw_connection* connection,
                                                      uint64_t* count, uint64_t* bytes);
/* Zeroes size bytes of buffer, then copies at most the 80 bytes of
 * zorvan_nw_connection_statistics. */
zorvan_nw_status zorvan_nw_connection_get_statistics(zorvan_nw_connection* connection,
                                                    void* buffer, uint64_t size);
/* NULL removes the callback. */
zorvan_nw_status zorvan_nw_connection_set_event_callback(
    zorvan_nw_connection* connection, zorvan_nw_connection_event_callback callback,
    void* user_data);
/* The caller keeps its message handle and deletes it as usual. A message
 * always goes when nothing waits behind the one being written; while 4 MiB
 * wait already (a peer that reads slower than it is sent to, or not at all)
 * it is refused with ZORVAN_NW_STATUS_BOOST_NO_BUFFER_SPACE and not sent:
 * send it again later. A refusal never ends the connection, and every
 * message accepted reaches the peer's callback, in order, unless the
 * connection closes (event kind 1). The keep-alive pings every 10 seconds
 * and gives a connection up only once nothing has come from its peer for
 * 20 seconds and the peer takes nothing either: its kernel has held an
 * unanswered ping for a period, or, while the ping still waits behind what
 * this end sent before it, has taken no byte for a period. So a peer whose
 * callbacks each return within a period is never given up however slowly
 * it reads, and a stopped one is given up within 20 seconds of its stop
 * whatever still trickles to its kernel. */
zorvan_nw_status zorvan_nw_connection_send_message(zorvan_nw_connection* connection,
                                                  zorvan_nw_message* message);
/* Blocks for the response; every end without one (time-out, connection not
 * running or closed) gives ZORVAN_NW_STATUS_TIMEOUT and *response NULL. A
 * request the send queue refuses, as zorvan_nw_connection_send_message
 * does, gives ZORVAN_NW_STATUS_BOOST_NO_BUFFER_SPACE at once. */
zorvan_nw_status zorvan_nw_connection_send_message_and_wait_for_response(
    zorvan_nw_connection* connection, zorvan_nw_message* request, zorvan_nw_message** response,
    double timeout_seconds);
/* Drops queued messages with one of the count commands (not the one being
 * written). */
zorvan_nw_status zorvan_nw_connection_remove_messages_from_queue(
    zorvan_nw_connection* connection, const uint32_t* commands, uint64_t count);

ZORVAN_END_DECLS

/* Clients: one outgoing connection attempt. The connect functions return at
 * once; the outcome comes later through the status callback, at most once,
 * and never after a successful cancel. On success the connection handle is
 * stored through connection before the callback reports 0, so *connection
 * must stay valid until then. */
typedef struct _zorvan_nw_client zorvan_nw_client;

typedef void (*zorvan_nw_client_status_callback)(void* user_data, zorvan_nw_status status);
/* Asked only for a server whose certificate chain is trusted but names
 * another host: subject in one-line form, SHA-256 fingerprint as 64
 * upper-case hex digits. True accepts the server. */
typedef bool (*zorvan_nw_client_verify_callback)(void* user_data, const char* subject,
                                                 const char* fingerprint);

ZORVAN_BEGIN_DECLS

/* host is "name" or "name:port" (port 5450 by default; an empty name is the
 * loopback host). client may be NULL. */
zorvan_nw_status zorvan_nw_client_connect(const char* host, int tls,
                                          zorvan_nw_client_status_callback status_callback,
                                          zorvan_nw_client_verify_callback verify_callback,
                                          void* user_data, zorvan_nw_connection** connection,
                                          zorvan_nw_client** client);
/* No set-up exchange: the connection runs as soon as TCP is connected. */
zorvan_nw_status zorvan_nw_client_connect_legacy(const char* host,
                                                 zorvan_nw_client_status_callback status_callback,
                                                 void* user_data,
                                                 zorvan_nw_connection** connection,
                                                 zorvan_nw_client** client);
/* TLS after size bytes of data written verbatim once TCP is connected. */
zorvan_nw_status zorvan_nw_client_connect_cloud_client(
    const char* host, const void* data, uint64_t size,
    zorvan_nw_client_status_callback status_callback,
    zorvan_nw_client_verify_callback verify_callback, void* user_data,
    zorvan_nw_connection** connection, zorvan_nw_client** client);
/* As the cloud client, but the outgoing connection takes the server role,
 * with PEM certificate chain, key and optional DH parameters (certificate
 * and key both or neither). */
zorvan_nw_status zorvan_nw_client_connect_cloud_server(
    const char* host, const void* data, uint64_t size, const char* certificate, const char* key,
    const char* dh_parameters, zorvan_nw_client_status_callback status_callback,
    void* user_data, zorvan_nw_connection** connection, zorvan_nw_client** client);
/* Frees the handle; the attempt goes on. */
zorvan_nw_status zorvan_nw_client_release(zorvan_nw_client* client);
/* ZORVAN_NW_STATUS_UNSUCCESSFUL once TCP is connected or after a cancel.
 * The handle must still be released. */
zorvan_nw_status zorvan_nw_client_cancel(zorvan_nw_client* client);

ZORVAN_END_DECLS

/* Servers: accept connections on one IPv4 address and port, plain or TLS 1.3,
 * and hand each to the new-connection callback once its set-up exchange is
 * done. */
typedef struct _zorvan_nw_server zorvan_nw_server;

/* Runs on an I/O thread of the library before the connection reads
 * anything, so an event callback set here misses no message. The callee
 * owns the handle and frees it with zorvan_nw_connection_delete. Like every
 * callback of the library it may take its time, wait included: one that
 * runs long has a stand-in as zorvan_nw_init says, and the connection reads
 * once it returns. */
typedef void (*zorvan_nw_server_new_connection_callback)(void* user_data,
                                                         zorvan_nw_connection* connection);

ZORVAN_BEGIN_DECLS

/* Listens at once on address (dotted IPv4, else the first interface whose
 * name begins with the text) and port (0: the system chooses); connections
 * wait in the backlog until a start. ZORVAN_NW_STATUS_ADDRESS_IN_USE when
 * the port is taken. */
zorvan_nw_status zorvan_nw_server_new(const char* name, const char* address, uint16_t port,
                                      zorvan_nw_server** out);
/* Stops accepting and frees the handle. Once it returns, the new-connection
 * callback is not called again (unless it is called from that callback,
 * which then finishes first); set-ups still under way close their sockets.
 * Connections handed out live on. */
zorvan_nw_status zorvan_nw_server_delete(zorvan_nw_server* server);
/* Each start works once: later starts and callback changes give
 * ZORVAN_NW_STATUS_SERVER_ALREADY_STARTED. */
zorvan_nw_status zorvan_nw_server_start(zorvan_nw_server* server);
/* Starts with TLS 1.3 from PEM texts: certificate chain (server certificate
 * first), private key, optional DH parameters (NULL or empty for none). A
 * load that fails leaves the server unstarted and as it was. */
zorvan_nw_status zorvan_nw_server_start_ssl(zorvan_nw_server* server, const char* certificate,
                                            const char* key, const char* dh_parameters);
/* The same from PEM files. */
zorvan_nw_status zorvan_nw_server_start_ssl_file(zorvan_nw_server* server,
                                                 const char* certificate_path,
                                                 const char* key_path, const char* dh_path);
/* NULL clears the callback; connections then still run, their application
 * messages dropped. */
zorvan_nw_status zorvan_nw_server_set_new_connection_callback(
    zorvan_nw_server* server, zorvan_nw_server_new_connection_callback callback,
    void* user_data);

ZORVAN_END_DECLS

ZORVAN_BEGIN_DECLS

/* Writes a new RSA key (unencrypted PKCS #8 PEM, mode 0600) and a
 * certificate signed by it with SHA-512, valid from now for days_valid days.
 * issuer and subject are (field name, value) pairs ended by a NULL; NULL
 * means an empty name. Equal paths give one file, key first. */
zorvan_nw_status zorvan_nw_generate_self_signed_certificate(const char* key_path, int key_bits,
                                                            const char* certificate_path,
                                                            int days_valid, const char** issuer,
                                                            const char** subject);

ZORVAN_END_DECLS

ZORVAN_BEGIN_DECLS

/* Host names and name lookup, synchronous on the caller's thread. The text
 * functions copy as strncpy: on entry *length is the buffer's capacity; the
 * text fills at most that many bytes (zero-filled when shorter, unterminated
 * when not) and *length becomes the number of text bytes. */
zorvan_nw_status zorvan_nw_get_hostname(char* buffer, size_t* length);
zorvan_nw_status zorvan_nw_get_hostfqdn(char* buffer, size_t* length);
/* *result: address texts in the resolver's order, then NULL; free it with
 * zorvan_nw_nslookup_free_result. */
zorvan_nw_status zorvan_nw_nslookup(const char* host, char*** result);
zorvan_nw_status zorvan_nw_nslookup_v4(const char* host, char*** result);
zorvan_nw_status zorvan_nw_nslookup_v6(const char* host, char*** result);
zorvan_nw_status zorvan_nw_nslookup_cname(const char* host, char* buffer, size_t* length);
/* The numeric address comes back when no name is registered. */
zorvan_nw_status zorvan_nw_nslookup_reverse(const char* address, char* buffer, size_t* length);
zorvan_nw_status zorvan_nw_nslookup_free_result(char** result);

ZORVAN_END_DECLS

#endif
