// The EtherNet/IP scanner of the adapter's end-to-end test: st-ethernet-ip's
// class-1 I/O scanner (its TCP Forward_Open on 44818, then cyclic UDP 2222)
// opens an exclusive-owner connection on the adapter's points at a 10 ms
// RPI (or the one given), and in "pair" mode a listen-only connection
// beside it. It writes
// word register input 1 (consumed bytes 20-21) as 0x1234 and the speed
// override (bytes 212-215, a float) as 100 %, and every 100 ms
// one JSON line into the log: per connection whether it is connected and
// the first 48 bytes of the produced assembly it holds. It ends after the
// given seconds without a Forward_Close, as a scanner that is switched off.
//
// Usage: node eip_scanner.js <adapter ip> <own ip> <seconds> <owner|pair> <log file> [rpi ms]
const fs = require("fs");
const { IO } = require("st-ethernet-ip");

const [adapter, own, seconds, mode, logFile, rpiArg] = process.argv.slice(2);
const rpi = rpiArg === undefined ? 10 : Number(rpiArg);
const log = fs.openSync(logFile, "w");
const write = (o) => fs.writeSync(log, JSON.stringify(o) + "\n");

const scanner = new IO.Scanner(2222, own);
let packets = 0;
scanner.socket.on("message", () => { packets += 1; });

const owner = scanner.addConnection({
  configInstance: { assembly: 151, size: 10 },
  outputInstance: { assembly: 150, size: 276 },
  inputInstance: { assembly: 100, size: 412 },
}, rpi, adapter);
const conns = [owner];
if (mode === "pair") {
  conns.push(scanner.addConnection({
    configInstance: { assembly: 151, size: 0 },
    outputInstance: { assembly: 153, size: 0 },
    inputInstance: { assembly: 100, size: 412 },
  }, rpi, adapter));
}
const commands = () => {
  owner.outputData[20] = 0x34;
  owner.outputData[21] = 0x12;
  owner.outputData.writeFloatLE(100.0, 212);
};
commands();
conns.forEach((c, i) => {
  c.on("connected", () => write({ event: "connected", conn: i, t: Date.now() }));
  c.on("disconnected", () => write({ event: "disconnected", conn: i, t: Date.now() }));
});

const start = Date.now();
const tick = setInterval(() => {
  commands();
  write({
    t: Date.now() - start,
    packets,
    conns: conns.map((c) => ({ connected: !!c.connected, input: Buffer.from(c.inputData).subarray(0, 48).toString("hex") })),
  });
}, 100);
setTimeout(() => {
  clearInterval(tick);
  write({ event: "end", t: Date.now() - start, packets });
  fs.closeSync(log);
  process.exit(0);
}, Number(seconds) * 1000);
