// What the Hardware Mapper holds while it works: the map being edited, the map the device
// reported, and the pin learning in progress. None of it is part of the project.

import type { TimerId } from "../project/app-state";
import type { HardwareMap, HardwareRole } from "./hardware-map";

interface MapperState {
  hardwareMap: HardwareMap | null;
  loadedHardwareMap: HardwareMap | null;
  hardwareLearnRole: HardwareRole | null;
  hardwareLearnTimer: TimerId | null;
  hardwareLearnDeadline: number;
  hardwareLearnBaseline: Set<number>;
}

export function createMapperState(): MapperState {
  return {
    hardwareMap: null,
    loadedHardwareMap: null,
    hardwareLearnRole: null,
    hardwareLearnTimer: null,
    hardwareLearnDeadline: 0,
    hardwareLearnBaseline: new Set(),
  };
}

export const mapperState: MapperState = createMapperState();
