// The in-memory MTP device of the tests.
#include <wpd/fake_mtp_device.h>

#include <algorithm>
#include <utility>

namespace wpd {
namespace {

// Adds up declared sizes rather than bytes received, so an unfinished upload takes its full space
// as soon as BeginUpload has made its node.
uint64_t UsedBytes(const FakeMtpDevices::State& state, uint32_t storage) {
  uint64_t used = 0;
  for (const auto& [handle, node] : state.nodes)
    if (node.info.storage == storage && node.info.format != kMtpFormatAssociation) used += node.info.size;
  return used;
}

class FakeDevice;

// Keeps the device id and object handle rather than pointers into the state, and looks both up
// again under the lock on each call. The shared_ptr keeps the device table alive for as long as
// the upload exists.
class FakeUpload final : public MtpUpload {
 public:
  FakeUpload(std::shared_ptr<FakeMtpDevices> devices, std::string id, uint32_t handle)
      : m_devices(std::move(devices)), m_id(std::move(id)), m_handle(handle) {}
  ~FakeUpload() override {
    // Only a successful Finish sets this; an upload dropped before that removes its partial
    // object.
    if (m_finished) return;
    std::lock_guard<std::mutex> lock(m_devices->Lock());
    FakeMtpDevices::State* state = m_devices->Find(m_id);
    // A device that went away keeps what it had received.
    if (state != nullptr && state->attached) state->nodes.erase(m_handle);
  }

  MtpStatus Write(const void* data, size_t size) override {
    std::lock_guard<std::mutex> lock(m_devices->Lock());
    FakeMtpDevices::State* state = m_devices->Find(m_id);
    if (state == nullptr || !state->attached) return MtpStatus::Gone;
    // An injected failure is used once: exchange returns it and puts Ok back in the same step.
    if (state->failNext != MtpStatus::Ok) return std::exchange(state->failNext, MtpStatus::Ok);
    auto node = state->nodes.find(m_handle);
    if (node == state->nodes.end()) return MtpStatus::Failed;
    // A write that would pass the declared size is refused whole, before any byte is stored or
    // counted towards vanishAfter.
    if (node->second.data.size() + size > node->second.info.size) return MtpStatus::Failed;
    size_t taken = size;
    bool vanish = false;
    // UINT64_MAX means no limit. With a limit of 1500 and writes of 1000, the first stores 1000
    // and leaves 500; the second stores 500, detaches the device and returns Gone. A write that
    // exactly reaches the limit also ends in Gone, although all its bytes were stored.
    if (state->vanishAfter != UINT64_MAX) {
      if (size >= state->vanishAfter) {
        taken = static_cast<size_t>(state->vanishAfter);
        vanish = true;
      }
      state->vanishAfter -= taken;
    }
    node->second.data.append(static_cast<const char*>(data), taken);
    if (vanish) {
      state->attached = false;
      return MtpStatus::Gone;
    }
    return MtpStatus::Ok;
  }

  MtpStatus Finish(uint32_t* handle) override {
    std::lock_guard<std::mutex> lock(m_devices->Lock());
    FakeMtpDevices::State* state = m_devices->Find(m_id);
    if (state == nullptr || !state->attached) return MtpStatus::Gone;
    auto node = state->nodes.find(m_handle);
    // A short upload fails here and m_finished stays false, so the destructor still removes the
    // object.
    if (node == state->nodes.end() || node->second.data.size() != node->second.info.size) return MtpStatus::Failed;
    m_finished = true;
    *handle = m_handle;
    return MtpStatus::Ok;
  }

 private:
  std::shared_ptr<FakeMtpDevices> m_devices;
  std::string m_id;
  uint32_t m_handle;
  bool m_finished = false;
};

class FakeDevice final : public MtpDevice {
 public:
  FakeDevice(std::shared_ptr<FakeMtpDevices> devices, std::string id, bool readOnly)
      : m_devices(std::move(devices)), m_id(std::move(id)), m_readOnly(readOnly) {}

  MtpStatus ListStorages(std::vector<MtpStorage>* storages) override {
    return Call(false, [&](FakeMtpDevices::State& state) {
      storages->clear();
      // The loop variable is a copy: the free space is worked out per call and the stored storage
      // is left as it was.
      for (MtpStorage storage : state.storages) {
        // AddObject does not check the capacity, so use can exceed it. The clamp keeps the
        // unsigned subtraction from wrapping: capacity 100 with 130 used gives 0 free.
        storage.freeBytes = storage.capacity - std::min(storage.capacity, UsedBytes(state, storage.id));
        storages->push_back(storage);
      }
      return MtpStatus::Ok;
    });
  }

  MtpStatus ListObjects(uint32_t storage, uint32_t parent, std::vector<MtpObject>* objects) override {
    return Call(false, [&](FakeMtpDevices::State& state) {
      objects->clear();
      // Matches direct children only; objects deeper down name another parent.
      for (const auto& [handle, node] : state.nodes)
        if (node.info.storage == storage && node.info.parent == parent) objects->push_back(node.info);
      return MtpStatus::Ok;
    });
  }

  MtpStatus GetObject(uint32_t handle, MtpObject* object) override {
    return Call(false, [&](FakeMtpDevices::State& state) {
      auto node = state.nodes.find(handle);
      if (node == state.nodes.end()) return MtpStatus::NotFound;
      *object = node->second.info;
      return MtpStatus::Ok;
    });
  }

  MtpStatus CreateFolder(uint32_t storage, uint32_t parent, const std::string& name, uint32_t* handle) override {
    return Call(true, [&](FakeMtpDevices::State& state) {
      if (!HasParent(state, storage, parent)) return MtpStatus::NotFound;
      // Handles come from a rising counter, so deleting an object does not free its handle for the
      // next one.
      const uint32_t made = state.nextHandle++;
      state.nodes[made].info = MtpObject{made, storage, parent, name, 0, kMtpFormatAssociation};
      *handle = made;
      return MtpStatus::Ok;
    });
  }

  MtpStatus BeginUpload(const MtpObject& object, std::unique_ptr<MtpUpload>* upload) override {
    uint32_t made = 0;
    const MtpStatus status = Call(true, [&](FakeMtpDevices::State& state) {
      if (!HasParent(state, object.storage, object.parent)) return MtpStatus::NotFound;
      const MtpStorage* storage = nullptr;
      for (const MtpStorage& s : state.storages)
        if (s.id == object.storage) storage = &s;
      // HasParent has already proved that the storage exists, so the pointer is set here. With
      // capacity 100 and 60 used, a size of 40 still fits and 41 is StorageFull.
      if (UsedBytes(state, object.storage) + object.size > storage->capacity) return MtpStatus::StorageFull;
      made = state.nextHandle++;
      // The node exists from here on with its full declared size and no data, so listings show the
      // object before its bytes arrive.
      FakeMtpDevices::Node& node = state.nodes[made];
      node.info = object;
      node.info.handle = made;
      return MtpStatus::Ok;
    });
    // Done after Call has released the lock: the assignment destroys an upload already held in
    // *upload, and that destructor takes the same lock.
    if (status == MtpStatus::Ok) *upload = std::make_unique<FakeUpload>(m_devices, m_id, made);
    return status;
  }

  MtpStatus ReadObject(uint32_t handle, const std::function<bool(const void*, size_t)>& sink) override {
    std::string data;
    const MtpStatus status = Call(false, [&](FakeMtpDevices::State& state) {
      auto node = state.nodes.find(handle);
      if (node == state.nodes.end() || node->second.info.format == kMtpFormatAssociation) return MtpStatus::NotFound;
      // The data is copied under the lock so that the sink runs without it and may call the device
      // again. An object of 2500 bytes arrives as 1000, 1000 and 500; an empty one never reaches
      // the sink.
      data = node->second.data;
      return MtpStatus::Ok;
    });
    if (status != MtpStatus::Ok) return status;
    // Pieces of an odd size, as a device's packets would come.
    for (size_t at = 0; at < data.size(); at += 1000)
      if (!sink(data.data() + at, std::min<size_t>(1000, data.size() - at))) return MtpStatus::Cancelled;
    return MtpStatus::Ok;
  }

  MtpStatus DeleteObject(uint32_t handle) override {
    return Call(true, [&](FakeMtpDevices::State& state) {
      auto node = state.nodes.find(handle);
      if (node == state.nodes.end()) return MtpStatus::NotFound;
      for (const auto& [other, child] : state.nodes)
        if (child.info.parent == handle) return MtpStatus::Failed;  // folders go when empty
      state.nodes.erase(node);
      return MtpStatus::Ok;
    });
  }

 private:
  // True when the storage is known and the parent is either its top level or a folder on that same
  // storage. A file as parent, or a folder of another storage, is refused.
  static bool HasParent(const FakeMtpDevices::State& state, uint32_t storage, uint32_t parent) {
    bool known = false;
    for (const MtpStorage& s : state.storages) known = known || s.id == storage;
    if (!known) return false;
    if (parent == kMtpRootParent) return true;
    auto node = state.nodes.find(parent);
    return node != state.nodes.end() && node->second.info.storage == storage &&
           node->second.info.format == kMtpFormatAssociation;
  }

  // The common path of the device's methods. A detached device answers Gone without being counted;
  // after that the call is counted even if it fails, and an injected failure comes before the
  // read-only check. The body runs with the lock held, so it must not call the public
  // FakeMtpDevices methods that take it.
  template <class F>
  MtpStatus Call(bool writes, F&& body) {
    std::lock_guard<std::mutex> lock(m_devices->Lock());
    FakeMtpDevices::State* state = m_devices->Find(m_id);
    if (state == nullptr || !state->attached) return MtpStatus::Gone;
    ++state->calls;
    if (state->failNext != MtpStatus::Ok) return std::exchange(state->failNext, MtpStatus::Ok);
    if (writes && m_readOnly) return MtpStatus::ReadOnly;
    return body(*state);
  }

  std::shared_ptr<FakeMtpDevices> m_devices;
  std::string m_id;
  bool m_readOnly;
};

}  // namespace

// Takes no lock itself: the caller must hold it, and go on holding it while using the returned
// pointer.
FakeMtpDevices::State* FakeMtpDevices::Find(const std::string& id) {
  auto found = m_devices.find(id);
  return found == m_devices.end() ? nullptr : &found->second;
}

void FakeMtpDevices::Attach(const std::string& id, const std::string& friendlyName, const std::string& manufacturer) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Attaching a known id again finds its old state, so storages, objects, the call count and
  // pending failures carry over; only the entry and the attached flag are renewed.
  State& state = m_devices[id];
  state.entry = MtpDeviceEntry{id, friendlyName, manufacturer};
  state.attached = true;
}

void FakeMtpDevices::Detach(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Only the flag changes. Devices and uploads already open start answering Gone, while Objects
  // and Data can still inspect what is there.
  if (State* state = Find(id)) state->attached = false;
}

void FakeMtpDevices::AddStorage(const std::string& id, uint32_t storage, uint64_t capacity) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (State* state = Find(id)) state->storages.push_back(MtpStorage{storage, capacity, capacity, "Internal storage"});
}

// Puts an object in place directly, without checking parent, capacity or attachment. Files are
// filled with 'x' up to their size, folders get size 0, and an unknown device id returns 0.
uint32_t FakeMtpDevices::AddObject(const std::string& id, uint32_t storage, uint32_t parent, const std::string& name,
                                   uint64_t size, uint16_t format) {
  std::lock_guard<std::mutex> lock(m_lock);
  State* state = Find(id);
  if (state == nullptr) return 0;
  const uint32_t made = state->nextHandle++;
  Node& node = state->nodes[made];
  node.info = MtpObject{made, storage, parent, name, format == kMtpFormatAssociation ? 0 : size, format};
  if (format != kMtpFormatAssociation) node.data.assign(size, 'x');
  return made;
}

// Open consults this flag, so a device that is already open keeps the access it was opened with.
void FakeMtpDevices::SetRefuseWrite(const std::string& id, bool refuse) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (State* state = Find(id)) state->refuseWrite = refuse;
}

// The limit runs across uploads rather than per upload. Once used up it stays at 0 until it is set
// again.
void FakeMtpDevices::VanishAfterBytes(const std::string& id, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (State* state = Find(id)) state->vanishAfter = bytes;
}

// The next counted call, Open or upload Write on the attached device uses this up, whichever comes
// first.
void FakeMtpDevices::FailNextCall(const std::string& id, MtpStatus status) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (State* state = Find(id)) state->failNext = status;
}

std::vector<MtpObject> FakeMtpDevices::Objects(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<MtpObject> objects;
  if (State* state = Find(id))
    for (const auto& [handle, node] : state->nodes) objects.push_back(node.info);
  return objects;
}

std::string FakeMtpDevices::Data(const std::string& id, uint32_t handle) {
  std::lock_guard<std::mutex> lock(m_lock);
  State* state = Find(id);
  if (state == nullptr) return {};
  auto node = state->nodes.find(handle);
  return node == state->nodes.end() ? std::string() : node->second.data;
}

// Counts Open and the FakeDevice methods, including those that failed by injection or for being
// read-only. Detect and the upload's Write and Finish are not counted.
int FakeMtpDevices::Calls(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_lock);
  State* state = Find(id);
  return state == nullptr ? 0 : state->calls;
}

std::vector<MtpDeviceEntry> FakeMtpDevices::Detect() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<MtpDeviceEntry> entries;
  for (const auto& [id, state] : m_devices)
    if (state.attached) entries.push_back(state.entry);
  return entries;
}

MtpStatus FakeMtpDevices::Open(const std::string& id, bool readOnly, std::unique_ptr<MtpDevice>* device) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    State* state = Find(id);
    if (state == nullptr || !state->attached) return MtpStatus::NotFound;
    ++state->calls;
    if (state->failNext != MtpStatus::Ok) return std::exchange(state->failNext, MtpStatus::Ok);
    // A device that refuses writing can still be opened read-only; only a read-write request
    // fails.
    if (state->refuseWrite && !readOnly) return MtpStatus::ReadOnly;
    readOnly = readOnly || state->refuseWrite;
  }
  *device = std::make_unique<FakeDevice>(shared_from_this(), id, readOnly);
  return MtpStatus::Ok;
}

}  // namespace wpd
