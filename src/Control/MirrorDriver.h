// The mirror display driver as the helper control uses it: whether the machine asks for it and
// has it attached and active (which decides the helper's "UseMirrorDriver"), and switching its
// display device on before the helper starts and off after it ends.
#pragma once

class MirrorDriver {
public:
    virtual ~MirrorDriver() = default;

    virtual bool requestedMirageUse() = 0;
    virtual bool mirageAttachedToDesktop() = 0;
    virtual bool mirageIsActive() = 0;
    // True only when the device was found and its state changed.
    virtual bool enable() = 0;
    virtual bool disable() = 0;
};
