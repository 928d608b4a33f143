#include "quarn_server/batch_reader.h"

#include <chrono>

#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn_server/listener.h"
#include "quarn_server/protocol.h"

namespace quarn_server {

bool Handover::Offer(Ch_message m) {
  std::unique_lock lk(mu_);
  if (closed_) return false;
  slot_ = std::move(m);
  taken_ = false;
  cv_.notify_all();
  cv_.wait(lk, [&] { return taken_ || closed_; });
  if (taken_) return true;
  slot_.reset();
  return false;
}

std::optional<Ch_message> Handover::Take() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return slot_.has_value() || closed_; });
  if (!slot_) return std::nullopt;
  Ch_message m = std::move(*slot_);
  slot_.reset();
  taken_ = true;
  cv_.notify_all();
  return m;
}

void Handover::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

namespace {

void arm_deadline(quarn::Context& ctx) {
  if (auto* c = dynamic_cast<Server_conn*>(ctx.Ctx_conn))
    c->Set_read_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(quarn::Param_read_timeout));
}

// One request: the message to hand over, or nothing (a keepalive).
std::optional<Ch_message> read_one(quarn::Context& ctx, msgp::Reader& reader) {
  Ch_message m;
  auto [code, err] = read_request_type(reader);
  if (err) {
    if (err == platform::Perr_EOF()) {
      if (quarn::G_DEBUG_FLAG) quarn::Log("DEBUG: EOF, client closed the connection");
      ctx.Set_cancel(quarn::CANCEL_EOF);
      m.M_type = CH_MSG_EOF;
      return m;
    }
    ctx.Set_cancel(Server_conn::Is_timeout(err) ? quarn::CANCEL_TIMEOUT : quarn::CANCEL_COMMUNICATION);
    quarn::Log("server: read_request_type() failed: %s", platform::Perr_text(err));
    m.M_type = CH_MSG_FAILURE;
    return m;
  }
  switch (code) {
    case quarn::REQTYP_BATCH: {
      arm_deadline(ctx);
      Batch_text_result b = read_batch_text(reader);
      if (b.too_large) {
        m.M_type = CH_MSG_ERROR;
        m.M_quarn_err = b.too_large;
      } else if (b.failure) {
        quarn::Log("server: read_batch_text() failed: %s", platform::Perr_text(b.failure));
        ctx.Set_cancel(quarn::CANCEL_COMMUNICATION);
        m.M_type = CH_MSG_FAILURE;
      } else {
        m.M_type = CH_MSG_BATCH;
        m.M_batch_text = std::move(b.text);
      }
      return m;
    }
    case quarn::REQTYP_KEEPALIVE:
      return std::nullopt;
    case quarn::REQTYP_CANCEL:
      ctx.Set_cancel(quarn::CANCEL_COMMUNICATION);
      m.M_type = CH_MSG_FAILURE;
      return m;
    default:
      quarn::Log("server: REQTYP_BATCH expected, got %s", quarn::String(code));
      ctx.Set_cancel(quarn::CANCEL_COMMUNICATION);
      m.M_type = CH_MSG_FAILURE;
      return m;
  }
}

}  // namespace

void batch_reader(quarn::Context& ctx, Handover& queue, msgp::Reader& reader) {
  for (;;) {
    arm_deadline(ctx);
    std::optional<Ch_message> m = read_one(ctx, reader);
    if (!m) continue;  // a keepalive only renews the deadline
    const Ch_msg_type_t kind = m->M_type;
    if (!queue.Offer(std::move(*m)) || kind != CH_MSG_BATCH) break;
  }
  if (quarn::G_DEBUG_FLAG) quarn::Log("DEBUG: BATCH READER TERMINATED");
}

}  // namespace quarn_server
