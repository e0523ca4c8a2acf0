// What the rest of the panel uses of the channel set-up flow.
export { ChannelSetup } from './ChannelSetup';
export { cleanTerminalLine } from './catalog';
