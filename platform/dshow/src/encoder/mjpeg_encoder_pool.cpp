/*
 * Compresses frames in parallel and hands the JPEGs back in submission order. Submit puts each job
 * into two queues: workers pop from waiting as they become free, while Next and TryNext look only
 * at the front of inFlight, so a frame finished early stays behind an older one. One mutex guards
 * the queues, the counter and the done flags; the encoding itself runs outside it. Start must come
 * before Submit, and Stop drops whatever has not been taken.
 */
#include "encoder/mjpeg_encoder_pool.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace dshow {
namespace {

struct Job {
  std::vector<BYTE> input;
  std::vector<BYTE> output;
  HRESULT hr = S_OK;
  bool done = false;
};

constexpr unsigned kMaxThreads = 64;

}  // namespace

struct MjpegEncoderPool::Shared {
  mutable std::mutex lock;
  std::condition_variable workReady;          // workers wait for jobs
  std::condition_variable jobDone;            // the caller waits for results or room
  std::deque<std::shared_ptr<Job>> inFlight;  // submission order
  std::deque<std::shared_ptr<Job>> waiting;   // not yet taken by a worker
  // Jobs without a result yet, queued or being encoded. Submit compares this with capacity, so
  // finished frames that nobody has taken do not block it.
  size_t unfinished = 0;
  size_t capacity = 0;
  size_t frameBytes = 0;
  bool stopping = false;
  std::vector<std::thread> workers;

  void Work(const MjpegFrameFormat& format, double quality) {
    MjpegFrameEncoder encoder;
    // A setup failure does not end the thread: it becomes the result of each job this worker
    // takes, so a caller waiting in Next still gets an answer.
    const HRESULT setup = SUCCEEDED(encoder.SetFormat(format)) ? encoder.SetQuality(quality) : E_FAIL;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      workReady.wait(guard, [&] { return stopping || !waiting.empty(); });
      if (stopping) return;
      std::shared_ptr<Job> job = std::move(waiting.front());
      waiting.pop_front();
      guard.unlock();
      HRESULT hr = setup;
      if (SUCCEEDED(hr)) {
        std::span<const BYTE> jpeg;
        hr = encoder.Encode(job->input.data(), job->input.size(), &jpeg);
        if (SUCCEEDED(hr)) {
          try {
            // The span points into this worker's encoder, whose next frame overwrites it, so the
            // job needs its own copy.
            job->output.assign(jpeg.begin(), jpeg.end());
          } catch (...) {
            hr = E_OUTOFMEMORY;
          }
        }
      }
      std::vector<BYTE>().swap(job->input);
      guard.lock();
      job->hr = hr;
      job->done = true;
      --unfinished;
      jobDone.notify_all();
    }
  }

  HRESULT Take(std::unique_lock<std::mutex>& guard, std::vector<BYTE>* jpeg) {
    // Removes the front job whether it succeeded or failed, so an error costs one frame and the
    // next call moves on. The caller must hold the lock and have seen the front job done.
    std::shared_ptr<Job> job = std::move(inFlight.front());
    inFlight.pop_front();
    guard.unlock();
    if (FAILED(job->hr)) return job->hr;
    jpeg->swap(job->output);
    return S_OK;
  }
};

MjpegEncoderPool::MjpegEncoderPool() : m_shared(new (std::nothrow) Shared) {}

MjpegEncoderPool::~MjpegEncoderPool() { Stop(); }

HRESULT MjpegEncoderPool::Start(const MjpegFrameFormat& format, double quality, unsigned threads) {
  if (!m_shared) return E_OUTOFMEMORY;
  Shared& s = *m_shared;
  if (!s.workers.empty()) return E_UNEXPECTED;
  if (threads == 0 || threads > kMaxThreads || std::isnan(quality) || quality > 1.0) return E_INVALIDARG;
  MjpegFrameEncoder probe;  // checks the format once, here
  const HRESULT hr = probe.SetFormat(format);
  if (FAILED(hr)) return hr;
  s.frameBytes = probe.FrameBytes();
  // Two frames per worker: 4 threads give 8, so with 8 frames unfinished the next Submit waits
  // until a worker completes one.
  s.capacity = 2 * static_cast<size_t>(threads);
  s.stopping = false;
  try {
    for (unsigned i = 0; i < threads; ++i) s.workers.emplace_back([&s, format, quality] { s.Work(format, quality); });
  } catch (...) {
    Stop();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT MjpegEncoderPool::Submit(const BYTE* frame, size_t frameBytes) {
  if (!m_shared) return E_OUTOFMEMORY;
  Shared& s = *m_shared;
  if (s.workers.empty()) return E_UNEXPECTED;
  if (!frame) return E_POINTER;
  if (frameBytes < s.frameBytes) return E_INVALIDARG;
  std::shared_ptr<Job> job;
  try {
    job = std::make_shared<Job>();
    job->input.assign(frame, frame + s.frameBytes);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  std::unique_lock<std::mutex> guard(s.lock);
  s.jobDone.wait(guard, [&] { return s.unfinished < s.capacity; });
  try {
    s.inFlight.push_back(job);
    s.waiting.push_back(job);
  } catch (...) {
    // If the second push threw, the first must be undone, or Next would wait forever for a job
    // that no worker can see.
    if (!s.inFlight.empty() && s.inFlight.back() == job) s.inFlight.pop_back();
    return E_OUTOFMEMORY;
  }
  ++s.unfinished;
  s.workReady.notify_one();
  return S_OK;
}

HRESULT MjpegEncoderPool::Next(std::vector<BYTE>* jpeg) {
  if (!m_shared) return E_OUTOFMEMORY;
  if (!jpeg) return E_POINTER;
  Shared& s = *m_shared;
  std::unique_lock<std::mutex> guard(s.lock);
  if (s.inFlight.empty()) return S_FALSE;
  s.jobDone.wait(guard, [&] { return s.inFlight.front()->done; });
  return s.Take(guard, jpeg);
}

HRESULT MjpegEncoderPool::TryNext(std::vector<BYTE>* jpeg) {
  if (!m_shared) return E_OUTOFMEMORY;
  if (!jpeg) return E_POINTER;
  Shared& s = *m_shared;
  std::unique_lock<std::mutex> guard(s.lock);
  if (s.inFlight.empty() || !s.inFlight.front()->done) return S_FALSE;
  return s.Take(guard, jpeg);
}

size_t MjpegEncoderPool::InFlight() const {
  if (!m_shared) return 0;
  std::lock_guard<std::mutex> guard(m_shared->lock);
  return m_shared->inFlight.size();
}

void MjpegEncoderPool::Stop() {
  if (!m_shared) return;
  Shared& s = *m_shared;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Set under the lock so that a worker cannot test the flag, miss the change and then sleep
    // through the notification.
    s.stopping = true;
  }
  s.workReady.notify_all();
  for (std::thread& t : s.workers) t.join();
  s.workers.clear();
  std::lock_guard<std::mutex> guard(s.lock);
  s.inFlight.clear();
  s.waiting.clear();
  s.unfinished = 0;
  s.jobDone.notify_all();
}

}  // namespace dshow
