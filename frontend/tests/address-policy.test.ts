import { describe, expect, test } from "vitest";
import {
  DEVICE_GUARD_REFUSAL,
  DEVICE_HOST,
  guardDeviceUrl,
  isPrivateIpv4,
  normalizeAddress,
} from "../src/address-policy/address-policy";

describe("normalizeAddress", () => {
  test.each([
    ["192.168.1.40/", "http://192.168.1.40"],
    ["  192.168.1.40///  ", "http://192.168.1.40"],
    ["https://10.0.0.5/", "https://10.0.0.5"],
    ["HTTP://Corvane.local", "HTTP://Corvane.local"],
    ["HtTpS://x.example//", "HtTpS://x.example"],
    ["http://192.168.4.1/prefix/", "http://192.168.4.1/prefix"],
    ["ftp://192.168.1.2", "http://ftp://192.168.1.2"],
    ["", "http://"],
    ["   ", "http://"],
  ])("%j becomes %j", (text, address) => {
    expect(normalizeAddress(text)).toBe(address);
  });

  test.each([null, undefined])("%j counts as the empty text", (text) => {
    expect(normalizeAddress(text)).toBe("http://");
  });
});

describe("isPrivateIpv4", () => {
  test.each([
    ["10.0.0.0", true],
    ["10.255.255.255", true],
    ["172.16.0.1", true],
    ["172.31.255.255", true],
    ["192.168.0.1", true],
    ["192.168.4.1", true],
    ["172.15.0.1", false],
    ["172.32.0.1", false],
    ["192.169.0.1", false],
    ["127.0.0.1", false],
    ["169.254.1.1", false],
    ["8.8.8.8", false],
    ["11.0.0.1", false],
    ["10.0.0", false],
    ["10.0.0.1.2", false],
    ["10.0.0.256", false],
    ["10.example.com", false],
    ["10.0.0.x", false],
    ["[::1]", false],
    ["[fd00::1]", false],
    ["", false],
  ])("%j: %s", (host, expected) => {
    expect(isPrivateIpv4(host)).toBe(expected);
  });
});

describe("the device guard", () => {
  test.each([
    "http://172.16.0.1",
    "http://10.255.255.255/api/v1/device",
    "http://192.168.4.1:8080/api/v1/device",
    `http://${DEVICE_HOST}/api/v1/device`,
    `http://${DEVICE_HOST}:8080/x`,
    `http://${DEVICE_HOST.toUpperCase()}/`,
  ])("admits %s", (url) => {
    expect(guardDeviceUrl(url).href).toBe(new URL(url).href);
  });

  test.each([
    "https://192.168.4.1",
    `https://${DEVICE_HOST}`,
    "http://8.8.8.8",
    "http://127.0.0.1",
    "http://169.254.1.1",
    "http://172.32.0.1",
    "http://10.example.com",
    "http://localhost",
    "http://[fd00::1]",
    "ftp://192.168.4.1",
  ])("refuses %s with its text", (url) => {
    expect(() => guardDeviceUrl(url)).toThrow(DEVICE_GUARD_REFUSAL);
  });

  test("the refusal names the device host", () => {
    expect(DEVICE_GUARD_REFUSAL).toBe(
      `Corvane addresses must use HTTP on ${DEVICE_HOST} or a private local-network IP address`,
    );
  });

  test("a text that is not a URL fails with the parser's message", () => {
    let parserMessage = "";
    try {
      new URL("http://");
    } catch (error) {
      parserMessage = (error as Error).message;
    }
    expect(parserMessage).not.toBe("");
    expect(() => guardDeviceUrl("http://")).toThrow(parserMessage);
  });
});
