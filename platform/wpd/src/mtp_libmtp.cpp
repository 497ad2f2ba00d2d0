// The MTP device over libmtp.
//
// libmtp prints to stdout and stderr while it detects and opens devices;
// those calls run with both pointed at /dev/null. Detection runs on a
// thread of its own so that a hung bus costs the caller kLibmtpDetectBoundMs
// at most.
#include <wpd/mtp_device.h>

#include <libmtp.h>

#include "libmtp_detect.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace wpd {
namespace {

// Points stdout and stderr at /dev/null while silenced. Stop may come from
// another thread than Start (a detection given up on): the first Stop wins.
class Silencer {
 public:
  // Calls nest: the first Start redirects and the matching last Stop restores. The descriptors
  // belong to the whole process, so output from other threads is lost meanwhile too.
  void Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_active++ == 0) {
      // Flushed first so that text the program had already buffered still reaches its real
      // destination.
      std::fflush(stdout);
      std::fflush(stderr);
      m_savedOut = dup(STDOUT_FILENO);
      m_savedErr = dup(STDERR_FILENO);
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
      }
    }
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_active == 0 || --m_active != 0) return;
    // Flushed while the descriptors still point at /dev/null, so that text libmtp left in the
    // buffers is dropped there instead of appearing after the restore.
    std::fflush(stdout);
    std::fflush(stderr);
    // A descriptor that could not be saved is -1 and is neither restored nor closed.
    if (m_savedOut >= 0) dup2(m_savedOut, STDOUT_FILENO);
    if (m_savedErr >= 0) dup2(m_savedErr, STDERR_FILENO);
    if (m_savedOut >= 0) close(m_savedOut);
    if (m_savedErr >= 0) close(m_savedErr);
    m_savedOut = m_savedErr = -1;
  }

 private:
  std::mutex m_lock;
  int m_active = 0;
  int m_savedOut = -1;
  int m_savedErr = -1;
};

Silencer& Silence() {
  static Silencer* silencer = new Silencer;  // outlives a detection thread left running at exit
  return *silencer;
}

// Concurrent callers wait inside call_once until the first has finished, so none of them uses
// libmtp before its initialisation is complete.
void InitLibmtp() {
  static std::once_flag once;
  std::call_once(once, [] {
    Silence().Start();
    LIBMTP_Init();
    Silence().Stop();
  });
}

std::string DeviceId(const LIBMTP_raw_device_t& raw) {
  char id[96];
  std::snprintf(id, sizeof id, "\\\\?\\usb#vid_%04x&pid_%04x#mtp-%u-%u", raw.device_entry.vendor_id,
                raw.device_entry.product_id, raw.bus_location, static_cast<unsigned>(raw.devnum));
  return id;
}

// Null stands for LIBMTP_Detect_Raw_Devices. It is atomic because the detection thread reads it
// while another thread may replace it.
std::atomic<LibmtpRawDetect> g_rawDetect{nullptr};

// One detection; its result outlives a caller that stopped waiting.
struct Detection {
  std::mutex lock;
  std::condition_variable done;
  // Set under lock; also read without it by a caller choosing whether to
  // start another detection.
  std::atomic<bool> finished{false};
  // Set under lock by a waiter that timed out and has called Stop in the detection thread's place.
  // It keeps one Start from being matched by two Stops.
  bool abandoned = false;
  // Parallel to entries: entries[i] describes raw[i], and Open relies on that to get from an id to
  // the raw device.
  std::vector<LIBMTP_raw_device_t> raw;
  std::vector<MtpDeviceEntry> entries;
};

std::shared_ptr<Detection> StartDetection() {
  auto detection = std::make_shared<Detection>();
  // The thread holds its own reference to the Detection, so it can finish and store its result
  // after the waiters have left.
  std::thread([detection] {
    InitLibmtp();
    Silence().Start();
    LIBMTP_raw_device_t* list = nullptr;
    int count = 0;
    const LibmtpRawDetect detect = g_rawDetect.load();
    const LIBMTP_error_number_t error = (detect != nullptr ? detect : LIBMTP_Detect_Raw_Devices)(&list, &count);
    // Collected in locals, without the detection's lock. A waiter has to take that lock again to
    // return from its timed wait, so holding it across a hung bus would defeat the time limit.
    std::vector<LIBMTP_raw_device_t> raw;
    std::vector<MtpDeviceEntry> entries;
    if (error == LIBMTP_ERROR_NONE && list != nullptr) {
      for (int i = 0; i < count; ++i) {
        LIBMTP_raw_device_t copy = list[i];
        // The names point into libmtp's static device table.
        std::string vendor = copy.device_entry.vendor != nullptr ? copy.device_entry.vendor : "";
        std::string product = copy.device_entry.product != nullptr ? copy.device_entry.product : "";
        // Joins what is known: "Acme" and "Phone" give "Acme Phone", and if one is missing the
        // other stands alone.
        std::string name = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;
        if (name.empty()) name = "MTP device";
        raw.push_back(copy);
        entries.push_back(MtpDeviceEntry{DeviceId(copy), name, vendor});
      }
    }
    std::free(list);
    std::lock_guard<std::mutex> lock(detection->lock);
    // After a timeout the waiter has already called Stop; another one here could end the silence
    // of a different caller.
    if (!detection->abandoned) Silence().Stop();
    detection->raw = std::move(raw);
    detection->entries = std::move(entries);
    detection->finished = true;
    detection->done.notify_all();
  }).detach();
  return detection;
}

// The devices attached now, or none when detection does not answer in time.
// A detection still running is waited on rather than started twice.
std::shared_ptr<Detection> DetectRaw() {
  // Overlapping callers share one detection, while a call made after it has finished starts a new
  // one. With a hung bus the same detection stays in running, so later calls wait up to the time
  // limit on it again without piling up threads.
  static std::mutex lock;
  static std::shared_ptr<Detection> running;
  std::shared_ptr<Detection> detection;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!running || running->finished) running = StartDetection();
    detection = running;
  }
  std::unique_lock<std::mutex> wait(detection->lock);
  if (!detection->done.wait_for(wait, std::chrono::milliseconds(kLibmtpDetectBoundMs),
                                [&] { return detection->finished.load(); })) {
    // Several callers may time out on the same detection; the first one ends the silence and the
    // others find the flag set.
    if (!detection->abandoned) {
      detection->abandoned = true;
      Silence().Stop();
    }
    return nullptr;
  }
  return detection;
}

// Reduces the error stack to one status and empties it, so that the next failure is not judged by
// old entries. Cancelled replaces only the default Failed: a stack with both a cancel and a USB
// error gives Gone in either order. An empty stack gives Failed.
MtpStatus StatusFromErrors(LIBMTP_mtpdevice_t* device) {
  MtpStatus status = MtpStatus::Failed;
  for (LIBMTP_error_t* error = LIBMTP_Get_Errorstack(device); error != nullptr; error = error->next) {
    switch (error->errornumber) {
      case LIBMTP_ERROR_USB_LAYER:
      case LIBMTP_ERROR_NO_DEVICE_ATTACHED: status = MtpStatus::Gone; break;
      case LIBMTP_ERROR_STORAGE_FULL: status = MtpStatus::StorageFull; break;
      case LIBMTP_ERROR_CANCELLED:
        if (status == MtpStatus::Failed) status = MtpStatus::Cancelled;
        break;
      default: break;
    }
  }
  LIBMTP_Clear_Errorstack(device);
  return status;
}

struct FormatPair {
  uint16_t code;
  LIBMTP_filetype_t type;
};
// Read in both directions by CodeOf and TypeOf. A code that is not listed is sent as
// LIBMTP_FILETYPE_UNKNOWN, and an unlisted type reads back as kMtpFormatUndefined, so such a
// format does not survive the round trip.
constexpr FormatPair kFormats[] = {
    {kMtpFormatAssociation, LIBMTP_FILETYPE_FOLDER},
    {0x3801, LIBMTP_FILETYPE_JPEG},
    {0x3808, LIBMTP_FILETYPE_JFIF},
    {0xB981, LIBMTP_FILETYPE_WMV},
    {0x300A, LIBMTP_FILETYPE_AVI},
    {0xBA82, LIBMTP_FILETYPE_XML},
};

uint16_t CodeOf(LIBMTP_filetype_t type) {
  for (const FormatPair& pair : kFormats)
    if (pair.type == type) return pair.code;
  return kMtpFormatUndefined;
}

LIBMTP_filetype_t TypeOf(uint16_t code) {
  for (const FormatPair& pair : kFormats)
    if (pair.code == code) return pair.type;
  return LIBMTP_FILETYPE_UNKNOWN;
}

// libmtp puts new objects with parent 0 into a default folder of its
// choice; the top level of a storage has to be asked for by name.
uint32_t LibmtpParent(uint32_t parent) { return parent == kMtpRootParent ? LIBMTP_FILES_AND_FOLDERS_ROOT : parent; }

// Undoes the mapping of LibmtpParent, so that callers see kMtpRootParent for the top level. The
// name is copied, which lets the caller destroy the libmtp record afterwards.
MtpObject ObjectFrom(const LIBMTP_file_t& file) {
  const uint32_t parent = file.parent_id == LIBMTP_FILES_AND_FOLDERS_ROOT ? kMtpRootParent : file.parent_id;
  return MtpObject{file.item_id,  file.storage_id,      parent, file.filename != nullptr ? file.filename : "",
                   file.filesize, CodeOf(file.filetype)};
}

// The bytes of one upload, handed from the writer to libmtp's sending thread.
struct Channel {
  std::mutex lock;
  std::condition_variable changed;
  // Points into the writer's own buffer, without a copy. That holds because Write does not return
  // while the sending thread may still read from it.
  const unsigned char* data = nullptr;
  size_t left = 0;
  bool cancel = false;
  bool sent = false;  // the sending thread ended
  MtpStatus result = MtpStatus::Failed;
};

// Called by libmtp on the sending thread whenever it wants more bytes. If Write offers 5000 and
// libmtp asks for 2048 at a time, the calls take 2048, 2048 and 904; the last one brings left to 0
// and wakes the writer.
uint16_t PullBytes(void*, void* priv, uint32_t wantlen, unsigned char* data, uint32_t* gotlen) {
  auto* channel = static_cast<Channel*>(priv);
  std::unique_lock<std::mutex> lock(channel->lock);
  channel->changed.wait(lock, [&] { return channel->left > 0 || channel->cancel; });
  // Cancel is tested first, so bytes still on offer are not sent once the upload is being dropped.
  if (channel->cancel) {
    *gotlen = 0;
    return LIBMTP_HANDLER_RETURN_CANCEL;
  }
  const size_t take = std::min<size_t>(wantlen, channel->left);
  std::memcpy(data, channel->data, take);
  channel->data += take;
  channel->left -= take;
  *gotlen = static_cast<uint32_t>(take);
  if (channel->left == 0) channel->changed.notify_all();
  return LIBMTP_HANDLER_RETURN_OK;
}

class LibmtpDevice;

// Runs libmtp's blocking send on a thread of its own and feeds it from Write through the channel.
// It holds a plain pointer to the device and locks it in the destructor, so the upload must be
// destroyed before the device.
class LibmtpUpload final : public MtpUpload {
 public:
  LibmtpUpload(LibmtpDevice* device, const MtpObject& object);
  ~LibmtpUpload() override;
  MtpStatus Write(const void* data, size_t size) override;
  MtpStatus Finish(uint32_t* handle) override;

 private:
  LibmtpDevice* m_device;
  LIBMTP_file_t* m_file;
  Channel m_channel;
  std::thread m_sender;
  bool m_finished = false;
};

class LibmtpDevice final : public MtpDevice {
 public:
  LibmtpDevice(LIBMTP_mtpdevice_t* device, bool readOnly) : m_device(device), m_readOnly(readOnly) {}
  ~LibmtpDevice() override { LIBMTP_Release_Device(m_device); }

  MtpStatus ListStorages(std::vector<MtpStorage>* storages) override {
    if (m_uploading) return MtpStatus::Busy;
    std::lock_guard<std::mutex> lock(m_lock);
    storages->clear();
    // Asks the device again, so the free space in the list reflects earlier uploads and deletions.
    if (LIBMTP_Get_Storage(m_device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) return StatusFromErrors(m_device);
    for (LIBMTP_devicestorage_t* s = m_device->storage; s != nullptr; s = s->next)
      storages->push_back(MtpStorage{s->id, s->MaxCapacity, s->FreeSpaceInBytes,
                                     s->StorageDescription != nullptr ? s->StorageDescription : ""});
    return MtpStatus::Ok;
  }

  MtpStatus ListObjects(uint32_t storage, uint32_t parent, std::vector<MtpObject>* objects) override {
    if (m_uploading) return MtpStatus::Busy;
    std::lock_guard<std::mutex> lock(m_lock);
    objects->clear();
    // Emptied beforehand, so that an entry found after a NULL answer can only come from this
    // listing.
    LIBMTP_Clear_Errorstack(m_device);
    LIBMTP_file_t* files = LIBMTP_Get_Files_And_Folders(m_device, storage, LibmtpParent(parent));
    if (files == nullptr) {
      // An empty folder and a failure both answer NULL; the error stack tells.
      return LIBMTP_Get_Errorstack(m_device) == nullptr ? MtpStatus::Ok : StatusFromErrors(m_device);
    }
    while (files != nullptr) {
      objects->push_back(ObjectFrom(*files));
      // The link is read before the record is destroyed, since destroying it frees that one record
      // and not the rest of the list.
      LIBMTP_file_t* next = files->next;
      LIBMTP_destroy_file_t(files);
      files = next;
    }
    return MtpStatus::Ok;
  }

  MtpStatus GetObject(uint32_t handle, MtpObject* object) override {
    if (m_uploading) return MtpStatus::Busy;
    std::lock_guard<std::mutex> lock(m_lock);
    LIBMTP_Clear_Errorstack(m_device);
    LIBMTP_file_t* file = LIBMTP_Get_Filemetadata(m_device, handle);
    if (file == nullptr) {
      const MtpStatus status = StatusFromErrors(m_device);
      // A failure without a more telling cause is taken as an unknown handle; Gone and the other
      // specific statuses pass through.
      return status == MtpStatus::Failed ? MtpStatus::NotFound : status;
    }
    *object = ObjectFrom(*file);
    LIBMTP_destroy_file_t(file);
    return MtpStatus::Ok;
  }

  MtpStatus CreateFolder(uint32_t storage, uint32_t parent, const std::string& name, uint32_t* handle) override {
    if (m_uploading) return MtpStatus::Busy;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_readOnly) return MtpStatus::ReadOnly;
    std::string copy = name;  // libmtp may replace characters the device refuses
    const uint32_t made = LIBMTP_Create_Folder(m_device, copy.data(), LibmtpParent(parent), storage);
    if (made == 0) return StatusFromErrors(m_device);
    *handle = made;
    return MtpStatus::Ok;
  }

  MtpStatus BeginUpload(const MtpObject& object, std::unique_ptr<MtpUpload>* upload) override {
    {
      if (m_uploading) return MtpStatus::Busy;
      std::lock_guard<std::mutex> lock(m_lock);
      // Tested again under the lock, because another BeginUpload may have claimed the device
      // between the first test and here.
      if (m_uploading) return MtpStatus::Busy;
      if (m_readOnly) return MtpStatus::ReadOnly;
      if (LIBMTP_Get_Storage(m_device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) return StatusFromErrors(m_device);
      // Refuses early when the target storage is listed with too little room. A storage id that is
      // not in the list passes this check and is left for the send to deal with.
      for (LIBMTP_devicestorage_t* s = m_device->storage; s != nullptr; s = s->next)
        if (s->id == object.storage && s->FreeSpaceInBytes < object.size) return MtpStatus::StorageFull;
      // Set before the lock is released, so that calls arriving before the sending thread has
      // taken m_lock already answer Busy.
      m_uploading = true;
    }
    *upload = std::make_unique<LibmtpUpload>(this, object);
    return MtpStatus::Ok;
  }

  MtpStatus ReadObject(uint32_t handle, const std::function<bool(const void*, size_t)>& sink) override {
    if (m_uploading) return MtpStatus::Busy;
    std::lock_guard<std::mutex> lock(m_lock);
    // libmtp takes a plain function pointer, so the lambda below captures nothing and gets the
    // sink through this struct. The sink runs with m_lock held and must not call back into this
    // device.
    struct Pass {
      const std::function<bool(const void*, size_t)>* sink;
    } pass{&sink};
    auto put = [](void*, void* priv, uint32_t sendlen, unsigned char* data, uint32_t* putlen) -> uint16_t {
      auto* p = static_cast<Pass*>(priv);
      *putlen = sendlen;
      return (*p->sink)(data, sendlen) ? LIBMTP_HANDLER_RETURN_OK : LIBMTP_HANDLER_RETURN_CANCEL;
    };
    if (LIBMTP_Get_File_To_Handler(m_device, handle, put, &pass, nullptr, nullptr) != 0)
      return StatusFromErrors(m_device);
    return MtpStatus::Ok;
  }

  MtpStatus DeleteObject(uint32_t handle) override {
    if (m_uploading) return MtpStatus::Busy;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_readOnly) return MtpStatus::ReadOnly;
    if (LIBMTP_Delete_Object(m_device, handle) != 0) return StatusFromErrors(m_device);
    return MtpStatus::Ok;
  }

 private:
  friend class LibmtpUpload;
  std::mutex m_lock;
  LIBMTP_mtpdevice_t* m_device;
  bool m_readOnly;
  // Checked before taking m_lock: the sending thread holds it for the whole
  // upload, and a call from the writing thread would wait on itself.
  std::atomic<bool> m_uploading{false};  // the device is taken by an upload's sending thread
};

LibmtpUpload::LibmtpUpload(LibmtpDevice* device, const MtpObject& object)
    : m_device(device), m_file(LIBMTP_new_file_t()) {
  // Duplicated with strdup because LIBMTP_destroy_file_t releases the name with free.
  m_file->filename = strdup(object.name.c_str());
  m_file->filesize = object.size;
  m_file->filetype = TypeOf(object.format);
  m_file->parent_id = LibmtpParent(object.parent);
  m_file->storage_id = object.storage;
  // Started last, when m_file is filled in and the members are initialised, because the thread
  // uses them at once.
  m_sender = std::thread([this] {
    std::lock_guard<std::mutex> deviceLock(m_device->m_lock);
    LIBMTP_Clear_Errorstack(m_device->m_device);
    const int failed =
        LIBMTP_Send_File_From_Handler(m_device->m_device, PullBytes, &m_channel, m_file, nullptr, nullptr);
    // The error stack is read while the device lock is still held, before another call can clear
    // it or add to it.
    const MtpStatus status = failed != 0 ? StatusFromErrors(m_device->m_device) : MtpStatus::Ok;
    std::lock_guard<std::mutex> lock(m_channel.lock);
    // Stored before sent under the same lock, so whoever sees sent also sees the final result.
    m_channel.result = status;
    m_channel.sent = true;
    m_channel.changed.notify_all();
  });
}

// The order matters: cancel releases a sender waiting in PullBytes, join ends its use of m_channel
// and m_file and frees the device lock, and then the unfinished object can be deleted. After a
// successful Finish the sender has already ended, so the cancel has no effect.
LibmtpUpload::~LibmtpUpload() {
  {
    std::lock_guard<std::mutex> lock(m_channel.lock);
    m_channel.cancel = true;
    m_channel.changed.notify_all();
  }
  m_sender.join();
  {
    std::lock_guard<std::mutex> deviceLock(m_device->m_lock);
    // The object info went to the device before the data: take it back.
    if (!m_finished && m_file->item_id != 0) (void)LIBMTP_Delete_Object(m_device->m_device, m_file->item_id);
    // Cleared after the deletion, so other calls answer Busy until the device is really free
    // again.
    m_device->m_uploading = false;
  }
  LIBMTP_destroy_file_t(m_file);
}

MtpStatus LibmtpUpload::Write(const void* data, size_t size) {
  std::unique_lock<std::mutex> lock(m_channel.lock);
  // The send is already over. If it ended well the device has the whole file, so further bytes are
  // an error; otherwise its own failure is reported.
  if (m_channel.sent) return m_channel.result == MtpStatus::Ok ? MtpStatus::Failed : m_channel.result;
  m_channel.data = static_cast<const unsigned char*>(data);
  m_channel.left = size;
  m_channel.changed.notify_all();
  // Back when the device took every byte: progress follows the device.
  m_channel.changed.wait(lock, [&] { return m_channel.left == 0 || m_channel.sent; });
  // The sender ended before taking everything. The offer is withdrawn, since the caller's buffer
  // may be gone after this returns.
  if (m_channel.left != 0) {
    m_channel.left = 0;
    return m_channel.result == MtpStatus::Ok ? MtpStatus::Failed : m_channel.result;
  }
  return MtpStatus::Ok;
}

// Waits for libmtp to complete the object, so the full declared size must have been written
// before: until then the sender is still waiting for bytes.
MtpStatus LibmtpUpload::Finish(uint32_t* handle) {
  {
    std::unique_lock<std::mutex> lock(m_channel.lock);
    m_channel.changed.wait(lock, [&] { return m_channel.sent; });
    if (m_channel.result != MtpStatus::Ok) return m_channel.result;
  }
  // Tells the destructor to keep the object on the device.
  m_finished = true;
  *handle = m_file->item_id;
  return MtpStatus::Ok;
}

class LibmtpSource final : public MtpDeviceSource {
 public:
  std::vector<MtpDeviceEntry> Detect() override {
    std::shared_ptr<Detection> detection = DetectRaw();
    if (!detection) return {};
    std::lock_guard<std::mutex> lock(detection->lock);
    // Returns a copy made under the lock, as the Detection may be shared with other callers.
    return detection->entries;
  }

  MtpStatus Open(const std::string& id, bool readOnly, std::unique_ptr<MtpDevice>* device) override {
    // Detects afresh, because opening needs the raw device and not just its id. A detection that
    // times out is reported like an absent device, as NotFound.
    std::shared_ptr<Detection> detection = DetectRaw();
    if (!detection) return MtpStatus::NotFound;
    LIBMTP_raw_device_t raw;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(detection->lock);
      for (size_t i = 0; i < detection->entries.size(); ++i)
        if (detection->entries[i].id == id) {
          raw = detection->raw[i];
          found = true;
        }
    }
    if (!found) return MtpStatus::NotFound;
    Silence().Start();
    LIBMTP_mtpdevice_t* opened = LIBMTP_Open_Raw_Device_Uncached(&raw);
    Silence().Stop();
    if (opened == nullptr) return MtpStatus::Gone;
    if (!readOnly && LIBMTP_Get_Storage(opened, LIBMTP_STORAGE_SORTBY_NOTSORTED) == 0) {
      // A device whose every storage is read-only refuses a read-write client.
      bool writable = opened->storage == nullptr;
      // One writable storage is enough: capabilities 0 and 1 together pass, 1 alone is refused. A
      // device that lists no storage passes too, and so does one whose storages could not be read.
      for (LIBMTP_devicestorage_t* s = opened->storage; s != nullptr; s = s->next)
        writable = writable || s->AccessCapability == 0;
      if (!writable) {
        // No LibmtpDevice owns the handle yet, so it has to be released here.
        LIBMTP_Release_Device(opened);
        return MtpStatus::ReadOnly;
      }
    }
    *device = std::make_unique<LibmtpDevice>(opened, readOnly);
    return MtpStatus::Ok;
  }
};

}  // namespace

LibmtpRawDetect SetLibmtpRawDetect(LibmtpRawDetect detect) { return g_rawDetect.exchange(detect); }

std::shared_ptr<MtpDeviceSource> LibmtpDeviceSource() {
  // Built on the first call and shared by later ones; initialisation of a local static is
  // thread-safe in C++.
  static const std::shared_ptr<MtpDeviceSource> source = std::make_shared<LibmtpSource>();
  return source;
}

}  // namespace wpd
