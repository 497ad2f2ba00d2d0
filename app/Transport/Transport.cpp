/*
 * Makes the transport for a kind; the caller owns the object and ends it with Release, not delete.
 */
#include "Transport.h"

#include "TransportMassStorage.h"
#include "TransportWPD.h"

bool CreateTransport(ITransport** out, int kind, ITransportOwner* owner) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (owner == nullptr) return false;
  if (kind == 0) *out = new CTransportMassStorage(owner);
  if (kind == 1) *out = new CTransportWPD(owner);
  return *out != nullptr;
}
