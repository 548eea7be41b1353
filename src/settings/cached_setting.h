// CachedSetting: a value read from the settings of one registry hive and kept while the hive stays
// unchanged, for a setting that is read at every use (a live setting) on a busy road.
//
// Get answers the kept value while the hive's change number (RegistryChangeNumber) is the one it was
// read at, and reads it again through the reader once the number has moved. A changed setting is
// therefore seen by the first Get after the change, as by a read of its own, and a Get of an
// unchanged hive costs one look at the hive's change notifications. The reader must read settings
// of that hive only, and what it reads must depend on nothing else that changes.
//
// Thread-safety: Get may be called from any thread; the reader runs under the object's lock, one
// call at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "settings/registry_functions.h"

template <class T>
class CachedSetting {
  public:
    CachedSetting(RegistryRoot root, std::function<T()> read) : m_root(root), m_read(std::move(read)) {}

    T Get() const {
        std::lock_guard<std::mutex> guard(m_lock);
        // Taken before the read: a change during the read moves the number again, so the value read
        // then is read once more at the next Get.
        const std::uint64_t number = RegistryChangeNumber(m_root);
        if (!m_value || number != m_readAt) {
            m_value = m_read();
            m_readAt = number;
        }
        return *m_value;
    }

  private:
    const RegistryRoot m_root;
    const std::function<T()> m_read;
    mutable std::mutex m_lock;
    mutable std::optional<T> m_value;
    mutable std::uint64_t m_readAt = 0;
};
