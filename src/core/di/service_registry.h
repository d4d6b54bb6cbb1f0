#pragma once
// The typed service locator: maps a type (usually an interface) to its single object, made either
// at registration or lazily on first request, and owns every object it made for the life of the
// process. Used only from the app loop.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace orvane::core {

class ServiceRegistry {
public:
    ServiceRegistry() = default;
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;
    ~ServiceRegistry() {
        // Objects go in the reverse order of their making, so that no object outlives what it holds.
        for (auto it = madeOrder_.rbegin(); it != madeOrder_.rend(); ++it) {
            entries_.at(*it).instance.reset();
        }
    }

    // Registers an object made now.
    template <class T> void registerSingleton(std::shared_ptr<T> instance) {
        auto& entry = add(typeid(T));
        entry.instance = std::shared_ptr<void>(std::move(instance));
        madeOrder_.push_back(typeid(T));
    }

    // Registers a factory run on the first request; the object it makes is returned ever after.
    template <class T>
    void registerLazySingleton(std::function<std::shared_ptr<T>(ServiceRegistry&)> factory) {
        auto& entry = add(typeid(T));
        entry.factory = [factory = std::move(factory)](ServiceRegistry& r) {
            return std::shared_ptr<void>(factory(r));
        };
    }

    // The object bound to T, made first if needed. An unregistered type is a programming error.
    template <class T> T& get() {
        auto it = entries_.find(typeid(T));
        if (it == entries_.end()) {
            throw std::logic_error(std::string("Type not registered in the service registry: ") +
                                   typeid(T).name());
        }
        Entry& entry = it->second;
        if (!entry.instance) {
            if (entry.making) {
                throw std::logic_error(std::string("Dependency cycle while making ") + typeid(T).name());
            }
            entry.making = true;
            try {
                auto made = entry.factory(*this);
                entry.making = false;
                entries_.at(typeid(T)).instance = std::move(made);
            } catch (...) {
                entries_.at(typeid(T)).making = false;
                throw;
            }
            madeOrder_.push_back(typeid(T));
        }
        return *static_cast<T*>(entries_.at(typeid(T)).instance.get());
    }

    template <class T> bool isRegistered() const { return entries_.count(typeid(T)) > 0; }
    template <class T> bool isMade() const {
        auto it = entries_.find(typeid(T));
        return it != entries_.end() && it->second.instance != nullptr;
    }
    // Registered types in registration order.
    const std::vector<std::type_index>& registrationOrder() const { return order_; }

private:
    struct Entry {
        std::function<std::shared_ptr<void>(ServiceRegistry&)> factory;
        std::shared_ptr<void> instance;
        bool making = false;
    };

    Entry& add(std::type_index type) {
        if (entries_.count(type)) {
            throw std::logic_error(std::string("Type registered twice: ") + type.name());
        }
        order_.push_back(type);
        return entries_[type];
    }

    std::unordered_map<std::type_index, Entry> entries_;
    std::vector<std::type_index> order_;
    std::vector<std::type_index> madeOrder_;
};

} // namespace orvane::core
