export const WATCH_BASE64_DECODERS: string;
export const ENGINE_DECODER: string;
