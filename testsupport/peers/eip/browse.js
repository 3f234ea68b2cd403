// Looks for adapters the way a scanner's browser does: ListIdentity
// broadcast from the originator address given, each device found printed as
// one JSON line; ends after the first device or the wait (ms) given.
const { Browser } = require('st-ethernet-ip');

const originator = process.argv[2];
const waitMs = Number(process.argv[3] || 10000);
const browser = new Browser(undefined, originator, true, 1000);
browser.on('New Device', (device) => {
    console.log(JSON.stringify(device));
    browser.stop();
    process.exit(0);
});
setTimeout(() => {
    console.log('no device');
    process.exit(1);
}, waitMs);
